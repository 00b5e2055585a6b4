// The console of kestrel-cli on Windows: raw keys through the console's input
// mode. Ctrl-C and the console's close come through EndSignals.
#include "ConsoleIo.h"

#include <QTimer>
#include <QWinEventNotifier>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

#include <windows.h>

namespace kestrel::cli {

namespace {
// Shared with the control handler, which runs on a thread of its own.
DWORD savedMode = 0;
std::atomic<bool> savedModeValid{false};

HANDLE inputHandle() {
    return ::GetStdHandle(STD_INPUT_HANDLE);
}

void restoreConsole() {
    if (savedModeValid.exchange(false)) ::SetConsoleMode(inputHandle(), savedMode);
}

} // namespace

void restoreTerminalAtOnce() {
    restoreConsole();
    static const char msg[] = "\r\nkestrel-cli: interrupted\r\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), msg, sizeof msg - 1, &written, nullptr);
}

RawTerminal::RawTerminal(Signals ctrlC) {
    const HANDLE input = inputHandle();
    DWORD mode = 0;
    if (!::GetConsoleMode(input, &mode)) return;
    savedMode = mode;
    // Each key as it is typed, not echoed; the keys that have no character
    // (arrows, function keys) arrive as the escape sequences a terminal sends.
    DWORD raw = mode & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    raw |= ENABLE_VIRTUAL_TERMINAL_INPUT;
    if (ctrlC == Signals::ToProgram) raw |= ENABLE_PROCESSED_INPUT;
    savedModeValid = true;
    static bool atExitInstalled = false;
    if (!atExitInstalled) {
        std::atexit(restoreConsole);
        atExitInstalled = true;
    }
    active_ = ::SetConsoleMode(input, raw) != 0;
}

RawTerminal::~RawTerminal() {
    restoreConsole();
}

void openStandardDescriptors() {
    // Bytes go out as they are: the console's output and a file of it are the
    // same as on other systems.
    for (int fd = 0; fd <= 2; ++fd)
        ::_setmode(fd, _O_BINARY);
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE out : {::GetStdHandle(STD_OUTPUT_HANDLE), err}) {
        DWORD mode = 0;
        if (::GetConsoleMode(out, &mode))
            ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

int terminalColumns(std::FILE* file) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    if (::GetConsoleScreenBufferInfo(handle, &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return columns;
    }
    return 80;
}

// A console signals its input handle for every event, a key released or the
// mouse moved too: only a key with a character makes input to read, the rest
// is taken off the queue. A pipe is looked at every few milliseconds (a pipe
// handle is not one a program can wait on); a file is always ready.
struct InputNotifier::Watch {
    std::unique_ptr<QWinEventNotifier> console;
    QTimer poll;
    bool enabled = true;
};

namespace {
constexpr int PipePollMs = 20;

bool consoleHasCharacters(HANDLE input) {
    for (;;) {
        INPUT_RECORD record{};
        DWORD count = 0;
        if (!::PeekConsoleInputW(input, &record, 1, &count) || count == 0) return false;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
            record.Event.KeyEvent.uChar.UnicodeChar != 0)
            return true;
        ::ReadConsoleInputW(input, &record, 1, &count);
    }
}

bool pipeReady(HANDLE input) {
    DWORD available = 0;
    // A pipe whose writer has gone is ready too: the read finds its end.
    return !::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) || available > 0;
}
} // namespace

InputNotifier::InputNotifier(QObject* parent) : QObject(parent), watch_(std::make_unique<Watch>()) {
    const HANDLE input = inputHandle();
    DWORD mode = 0;
    if (::GetConsoleMode(input, &mode)) {
        watch_->console = std::make_unique<QWinEventNotifier>(input);
        connect(watch_->console.get(), &QWinEventNotifier::activated, this, [this, input] {
            if (consoleHasCharacters(input)) emit activated();
        });
        return;
    }
    const bool pipe = ::GetFileType(input) == FILE_TYPE_PIPE;
    watch_->poll.setInterval(pipe ? PipePollMs : 0);
    connect(&watch_->poll, &QTimer::timeout, this, [this, input, pipe] {
        if (!pipe || pipeReady(input)) emit activated();
    });
    watch_->poll.start();
}

InputNotifier::~InputNotifier() = default;

void InputNotifier::setEnabled(bool enabled) {
    if (watch_->console) {
        watch_->console->setEnabled(enabled);
    } else if (enabled) {
        watch_->poll.start();
    } else {
        watch_->poll.stop();
    }
}

} // namespace kestrel::cli
