#pragma once
// The host terminal of kestrel-cli: raw mode for `term`, always restored, and
// Ctrl-C turned into the Stop button on the main thread. ConsoleIo_posix.cpp
// does this with termios, ConsoleIo_win.cpp with the console API.
#include "EndSignals.h"

#include <QObject>

#include <cstdio>
#include <functional>
#include <memory>

namespace kestrel::cli {

// Puts standard input into raw mode while it lives, if it is a terminal. The
// saved mode is also restored by a second Ctrl-C and at exit.
class RawTerminal {
public:
    // ToConsole: Ctrl-C is a key like any other. ToProgram: it still raises
    // SIGINT, and output keeps its line ends, because the program prints
    // lines of its own between the console's.
    enum class Signals { ToConsole, ToProgram };
    explicit RawTerminal(Signals ctrlC = Signals::ToConsole);
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
    bool active() const { return active_; }

private:
    bool active_ = false;
};

// The first Ctrl-C (SIGINT, also SIGTERM and SIGHUP) calls onInterrupt with
// the signal's number on the main thread, the next one ends the program at
// once (status 128 plus its number) after the host terminal has been restored.
class InterruptBridge : public QObject {
    Q_OBJECT
public:
    explicit InterruptBridge(std::function<void(int signal)> onInterrupt,
                             QObject* parent = nullptr);
    ~InterruptBridge() override;

    // SIGTERM or SIGHUP that asked the program to end; 0 if none came.
    int endingSignal() const { return endingSignal_; }
    // Called on the main thread with the signal that came.
    void deliver(int signal);

signals:
    // SIGTERM or SIGHUP: whatever loop is waiting ends.
    void endRequested();
    // Any of the three, after onInterrupt has run.
    void interrupted(int signal);

private:
    std::function<void(int)> onInterrupt_;
    EndSignals signals_;
    int endingSignal_ = 0;
};

// Puts the host terminal's mode back and says the program was interrupted:
// the last thing a second signal does. Async-signal-safe.
void restoreTerminalAtOnce();

// `activated` whenever standard input has something to read or has ended, as
// a socket notifier on it does on POSIX systems; on Windows also for a console
// and a pipe.
class InputNotifier : public QObject {
    Q_OBJECT
public:
    explicit InputNotifier(QObject* parent = nullptr);
    ~InputNotifier() override;
    void setEnabled(bool enabled);

signals:
    void activated();

private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

// The columns of the terminal `file` writes to; 80 when it is not one.
int terminalColumns(std::FILE* file);

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null where they were
// closed), so nothing the program opens later takes their place; a reader of
// standard output that goes away, or a log at the file-size limit, fails a
// write instead of ending the program. On Windows the standard streams pass
// bytes unchanged (no CR added before LF) and the console takes the escape
// sequences the progress display writes.
void openStandardDescriptors();

} // namespace kestrel::cli
