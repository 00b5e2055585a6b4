/*
 * Implements Host over the window's parts, which attach must supply before any other call.
 * Terminal chunks go through the view's filter, then to the log; field texts wait in
 * pendingFields_ and reach their widgets only through applyPendingFields, which runs while the
 * window paints and before field() returns a widget. Messages and questions go to the dialog seam.
 */
#include "WindowHost.h"

#include "RepaintThrottle.h"
#include "TerminalView.h"
#include "UserDialogs.h"
#include "WindowLog.h"

#include <QApplication>
#include <QLineEdit>
#include <QProgressBar>

namespace kestrel {

WindowHost::WindowHost(UserDialogs& dialogs, std::function<void()> quitRequested)
    : dialogs_(dialogs), quitRequested_(std::move(quitRequested)) {}

void WindowHost::applyPendingFields() const {
    for (const auto& [id, text] : pendingFields_) {
        // setField queues only ids present in parts_.fields, so each queued id is found here.
        QLineEdit* target = parts_.fields.at(id);
        if (target->text() == text) continue;
        target->setText(text);
        // A text longer than its field shows its beginning (the port name).
        target->setCursorPosition(0);
    }
    pendingFields_.clear();
}

QLineEdit* WindowHost::field(int id) const {
    applyPendingFields();
    const auto it = parts_.fields.find(id);
    return it == parts_.fields.end() ? nullptr : it->second;
}

void WindowHost::appendToTerminal(const QByteArray& chunk) {
    const QByteArray shown = parts_.terminal->appendChunk(chunk);
    // The log gets the text as filtered, the watcher the raw chunk.
    if (parts_.log) parts_.log->append(shown);
    if (appendWatcher) appendWatcher(chunk);
}

void WindowHost::clearTerminal() {
    parts_.terminal->clearText();
}

void WindowHost::setField(int fieldId, const QString& text) {
    const auto it = parts_.fields.find(fieldId);
    if (it == parts_.fields.end()) return;
    const auto pending = pendingFields_.find(fieldId);
    // Compared with the pending text when there is one: with "A" shown, setting "B" then "A"
    // queues both, so the next paint shows "A" again.
    if ((pending != pendingFields_.end() ? pending->second : it->second->text()) == text) return;
    pendingFields_[fieldId] = text;
    // update() only schedules a paint, during which the window applies the pending texts.
    it->second->update();
}

void WindowHost::setProgressRange(int lower, int upper) {
    parts_.progress->setRange(lower, upper);
}

void WindowHost::setProgressPosition(int position) {
    parts_.progress->setValue(position);
}

void WindowHost::setTitle(const QString& title) {
    parts_.window->setWindowTitle(title);
}

void WindowHost::messageBox(const QString& text, BoxIcon icon) {
    dialogs_.message(parts_.window, text, icon);
}

void WindowHost::beep() {
    QApplication::beep();
}

void WindowHost::askUser(const QString& text, std::function<void()> answered) {
    // The default openMessage returns null, and the box deletes itself on close, so question_ can
    // be null.
    question_ = dialogs_.openMessage(parts_.window, text, std::move(answered));
}

void WindowHost::withdrawQuestion() {
    // Closing the box still runs the answered callback.
    if (question_) question_->close();
}

void WindowHost::beforeWait() {
    // A repaint held during the sending happens now, while the monitor
    // answers.
    if (parts_.repaint) parts_.repaint->pumpBeforeWait([] {});
}

qint64 WindowHost::steadyMs() {
    // The clock set by setClock when there is one, else Host's steady clock.
    return clock_ ? clock_() : Host::steadyMs();
}

void WindowHost::requestQuit() {
    quitRequested_();
}

} // namespace kestrel
