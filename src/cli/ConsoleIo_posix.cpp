/*
 * Implements the POSIX side of ConsoleIo with termios and file descriptors. RawTerminal saves the
 * terminal mode into savedMode, and savedModeValid says whether that copy is usable.
 * restoreTerminal, run at exit and on destruction, and restoreTerminalAtOnce, run from the signal
 * path, both read the saved mode. InputNotifier is a read notifier on descriptor 0.
 */
#include "ConsoleIo.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kestrel::cli {

namespace {
// Shared with the signal handler: only async-signal-safe use there.
struct termios savedMode;
std::atomic<bool> savedModeValid{false};

void restoreTerminal() {
    // exchange makes the restore run once, whichever of the destructor and atexit comes first.
    if (savedModeValid.exchange(false)) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
}
} // namespace

void restoreTerminalAtOnce() {
    // Uses only load, tcsetattr and write, which keeps it within calls usable from a signal
    // handler.
    if (savedModeValid.load()) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    static const char msg[] = "\r\nkestrel-cli: interrupted\r\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, msg, sizeof msg - 1);
}

RawTerminal::RawTerminal(Signals ctrlC) {
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &savedMode) != 0) return;
    struct termios raw = savedMode;
    ::cfmakeraw(&raw);
    if (ctrlC == Signals::ToProgram) {
        // ToProgram keeps ISIG so Ctrl-C still raises SIGINT, and keeps output processing so line
        // ends come out as in cooked mode.
        raw.c_lflag |= ISIG;
        raw.c_oflag |= OPOST;
    }
    savedModeValid = true;
    static bool atExitInstalled = false;
    if (!atExitInstalled) {
        std::atexit(restoreTerminal);
        atExitInstalled = true;
    }
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

RawTerminal::~RawTerminal() {
    restoreTerminal();
}

void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one.
        const int null = ::open("/dev/null", O_RDWR);
        // If open returned fd, the gap is filled; any other number is closed again.
        if (null >= 0 && null != fd) ::close(null);
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

int terminalColumns(std::FILE* file) {
    winsize size{};
    if (::ioctl(::fileno(file), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

struct InputNotifier::Watch {
    QSocketNotifier notifier{STDIN_FILENO, QSocketNotifier::Read};
};

InputNotifier::InputNotifier(QObject* parent) : QObject(parent), watch_(std::make_unique<Watch>()) {
    connect(&watch_->notifier, &QSocketNotifier::activated, this, &InputNotifier::activated);
}

InputNotifier::~InputNotifier() = default;

void InputNotifier::setEnabled(bool enabled) {
    watch_->notifier.setEnabled(enabled);
}

} // namespace kestrel::cli
