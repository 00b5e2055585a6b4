#pragma once
// What a session asks of the operating system where POSIX systems and Windows
// differ: the line's handle (a pseudo-terminal's master or a connected
// socket), waiting on it, reading and writing it, the TCP listener, and the
// requests to stop or to write the report. SystemIo_posix.cpp serves both
// kinds of line; SystemIo_win.cpp serves TCP only (Windows has no
// pseudo-terminals).
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrel::sim {

#ifdef _WIN32
using LineHandle = std::uintptr_t; // a socket
inline constexpr LineHandle NoLine = ~LineHandle{0};
#else
using LineHandle = int;
inline constexpr LineHandle NoLine = -1;
#endif

// Set by SIGTERM, SIGINT and SIGHUP (Ctrl-C, Ctrl-Break and the console's
// close on Windows), and by SIGUSR1 where there is one.
extern volatile std::sig_atomic_t stopRequested;
extern volatile std::sig_atomic_t reportRequested;
// Installs what sets the two; a write to a line nobody reads fails instead of
// ending the program.
void installRequestHandlers();

struct Readiness {
    bool readable = false;
    bool writable = false;
    bool hungUp = false;
};

// Waits until `line` is readable or writable as asked, hangs up, a request
// arrives, or `timeout` has passed (none: no limit). NoLine only waits.
// nullopt when the wait itself failed; the reason is on stderr.
std::optional<Readiness> waitForLine(LineHandle line, bool read, bool write,
                                     std::optional<std::chrono::steady_clock::duration> timeout);

// What readLine and writeLine return besides a count (0 from readLine: the
// other end has gone).
inline constexpr std::ptrdiff_t LineBusy = -1;   // nothing now; try again when ready
inline constexpr std::ptrdiff_t LineFailed = -2; // the line is gone
std::ptrdiff_t readLine(LineHandle line, std::uint8_t* buffer, std::size_t size);
std::ptrdiff_t writeLine(LineHandle line, const std::uint8_t* data, std::size_t size);
void closeLine(LineHandle line);

// A non-blocking listener on HOST:PORT (port 0 picks a free one) in
// `listener`, and the port it has; an error text (naming the address as
// `name`) on failure, else empty.
std::string listenOn(const std::string& host, const std::string& port, const std::string& name,
                     LineHandle& listener, unsigned& boundPort);
// The next client, non-blocking, its answers sent as soon as written; NoLine
// when none is waiting.
LineHandle acceptLine(LineHandle listener);

} // namespace kestrel::sim
