#pragma once
// The signals that ask a program to end (SIGINT, SIGTERM and SIGHUP; on
// Windows a console's Ctrl-C, Ctrl-Break and close), carried to the main
// thread. The first is delivered from the event loop, so whatever runs can
// stop and the program end cleanly; a second one ends the program at once
// with 128 plus its number, after `lastResort` has put back what must not
// stay changed (the host terminal's mode). One object at a time handles them.
#include <QObject>

#include <memory>

namespace kestrel {

class EndSignals : public QObject {
    Q_OBJECT
public:
    // Runs inside the signal handler: async-signal-safe calls only.
    using LastResort = void (*)();

    explicit EndSignals(LastResort lastResort = nullptr, QObject* parent = nullptr);
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

signals:
    void arrived(int signal);

private:
    std::unique_ptr<QObject> notifier_;
};

} // namespace kestrel
