#pragma once
// A line that goes away may still hold bytes that arrived before it went:
// the console's last output (a test's verdict, a crash report). Every port
// implementation keeps them readable after the loss is noticed, offers them
// to the reader with readyRead, and tells the loss only once they have been
// read, or once the reader stops taking them (nobody reads: nothing is
// held up for long).
#include <QObject>
#include <QTimer>

#include <functional>

namespace kestrel {

class LossAfterReading : public QObject {
    Q_OBJECT
public:
    // `unread` counts the bytes still held; `offer` raises readyRead;
    // `finish` closes the line and tells the loss.
    LossAfterReading(std::function<qint64()> unread, std::function<void()> offer,
                     std::function<void()> finish, QObject* parent = nullptr);

    // From the event loop, once the loss has been noticed.
    void begin();
    // The line was closed or opened by hand meanwhile: nothing is told.
    void cancel();
    bool pending() const { return pending_; }

private:
    void step();

    std::function<qint64()> unread_;
    std::function<void()> offer_;
    std::function<void()> finish_;
    QTimer again_;
    qint64 lastUnread_ = -1;
    bool pending_ = false;
};

} // namespace kestrel
