#pragma once
// Running a command as a test: the console's text, as the received-text
// filter gives it a read at a time, is searched for the texts of --expect and
// --fail-on. A text split across two reads is found all the same.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

#include <limits>
#include <utility>

namespace kestrel::cli {

class TextWatch {
public:
    enum class Found { Nothing, Expected, Failure };

    TextWatch(QList<QByteArray> expected, QList<QByteArray> failures);

    // The next piece of the console's text. Once a text has been found the
    // watch is settled and takes nothing more; of two texts completed by the
    // same piece, the one that ends first counts (a failure at a tie).
    Found take(QByteArrayView text);
    Found found() const { return found_; }
    // The text that settled the watch.
    QByteArray foundText() const { return foundText_; }

private:
    QList<QByteArray> expected_;
    QList<QByteArray> failures_;
    // The end of what came before, as long as the longest text but one: a
    // text that began there may end in the next piece.
    QByteArray carry_;
    qsizetype carryLength_ = 0;
    Found found_ = Found::Nothing;
    QByteArray foundText_;
};

// A command run as a test: the watch, the end of its time on the host's
// steady clock, and what else ends the run.
struct TestRun {
    TestRun(QList<QByteArray> expected, QList<QByteArray> failures)
        : watch(std::move(expected), std::move(failures)) {}
    TextWatch watch;
    qint64 deadlineMs = std::numeric_limits<qint64>::max();
    bool timedOut = false;
    bool deviceLost = false;
    // Nothing more is waited for: a text was found, the time ran out or the
    // device went away. A terminal ends here.
    bool settled() const {
        return watch.found() != TextWatch::Found::Nothing || timedOut || deviceLost;
    }
};

} // namespace kestrel::cli
