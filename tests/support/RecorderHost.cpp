/*
 * TestClock either reads the system clock and really sleeps, or keeps a counter that only
 * advanceMs moves. RecorderHost stores each host call in its public fields, so tests can inspect
 * them afterwards.
 */
#include "RecorderHost.h"

#include "TerminalFilter.h"

#include <QDateTime>
#include <QThread>

namespace kestrel::test {

TestClock::TestClock(bool fake) : fake_(fake) {}

qint64 TestClock::nowMs() const {
    return fake_ ? fakeMs_ : QDateTime::currentMSecsSinceEpoch();
}

// In real mode, zero or negative values do not sleep; in fake mode, any value is added.
void TestClock::advanceMs(qint64 ms) {
    if (fake_)
        fakeMs_ += ms;
    else if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

void RecorderHost::appendToTerminal(const QByteArray& chunk) {
    appended.append(chunk);
    // terminal holds the filtered text while appended keeps the raw chunks, and clearTerminal
    // empties only terminal, so rawTerminal still includes chunks that were cleared.
    terminal = appendToTerminalText(terminal, chunk);
}

void RecorderHost::clearTerminal() {
    terminal.clear();
}

void RecorderHost::setField(int fieldId, const QString& text) {
    fields[fieldId] = text;
    fieldHistory[fieldId].append(text);
}

void RecorderHost::setProgressRange(int lower, int upper) {
    progressLower = lower;
    progressUpper = upper;
}

void RecorderHost::setProgressPosition(int position) {
    progressPositions.append(position);
}

void RecorderHost::messageBox(const QString& text, BoxIcon) {
    messages.append(text);
    // The hook runs after the text has been recorded, so it already finds the message in messages.
    if (onMessage) onMessage(text);
}

void RecorderHost::pumpMessages() {
    ++pumps;
    if (onPump) onPump();
}

QByteArray RecorderHost::rawTerminal() const {
    QByteArray all;
    for (const auto& c : appended)
        all += c;
    return all;
}

} // namespace kestrel::test
