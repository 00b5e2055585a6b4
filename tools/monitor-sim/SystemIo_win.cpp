/*
 * The Windows side of the same line interface, for TCP sockets only. installRequestHandlers starts
 * Winsock 2.2 and installs a console control handler that sets only stopRequested; on this
 * platform nothing sets reportRequested. The handler runs on its own thread and nothing wakes
 * WSAPoll when it does, so every wait is cut to WaitSlice, and the session loop rechecks the flags
 * at least that often. Socket failures are read from WSAGetLastError and turned into text by
 * socketError, and WSAEWOULDBLOCK maps to LineBusy, as EAGAIN does on POSIX.
 */
#include "SystemIo.h"

#include <algorithm>
#include <cstdio>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

namespace kestrel::sim {

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t reportRequested = 0;

namespace {

// The control handler runs on a thread of its own; the session sees the flag
// within one WaitSlice.
BOOL WINAPI onControl(DWORD) {
    // One handler serves every console event, so Ctrl-C, Ctrl-Break and closing the console all
    // ask for a stop.
    stopRequested = 1;
    // Returning TRUE marks the event as handled, so the default handler, which ends the process at
    // once, does not run.
    return TRUE;
}

// The longest single wait, and so the longest delay before a stop request is seen.
constexpr auto WaitSlice = std::chrono::milliseconds(100);

std::string socketError(int error) {
    // FormatMessageA writes the system's text for the code into this buffer; if it finds none, the
    // buffer stays empty.
    char text[256] = {};
    ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string message(text);
    // System messages end in CR LF, which would break the one-line error printed on stderr.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    // With no text from the system, the message is the words socket error followed by the numeric
    // code.
    return message.empty() ? "socket error " + std::to_string(error) : message;
}

} // namespace

void installRequestHandlers() {
    // WSAStartup must succeed before any other socket call; its result is not checked here.
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
    ::SetConsoleCtrlHandler(onControl, TRUE);
}

std::optional<Readiness> waitForLine(LineHandle line, bool read, bool write,
                                     std::optional<std::chrono::steady_clock::duration> timeout) {
    // Rounded up: a wait of a few microseconds is not a busy loop.
    const int ms = static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(
            std::min<std::chrono::steady_clock::duration>(timeout.value_or(WaitSlice), WaitSlice))
            .count());
    // WSAPoll is not asked about a socket for nothing.
    if (line == NoLine || (!read && !write)) {
        ::Sleep(static_cast<DWORD>(ms));
        // Sleeping stands in for a wait without a socket: the session passes NoLine when it has no
        // client and no listener, and asks for neither direction when its input window is full and
        // nothing is blocked.
        return Readiness{};
    }
    WSAPOLLFD watched{static_cast<SOCKET>(line),
                      static_cast<short>((read ? POLLRDNORM : 0) | (write ? POLLWRNORM : 0)), 0};
    // The wait is ms milliseconds, rounded up from the caller's timeout and capped at WaitSlice:
    // 300 microseconds becomes 1 ms, while no timeout or 250 ms both become 100 ms.
    const int ready = ::WSAPoll(&watched, 1, ms);
    if (ready < 0) {
        std::fprintf(stderr, "kestrel-monitor-sim: poll: %s\n",
                     socketError(::WSAGetLastError()).c_str());
        return std::nullopt;
    }
    // Zero ready means the time ran out, and nothing is reported ready.
    if (ready == 0) return Readiness{};
    return Readiness{(watched.revents & POLLRDNORM) != 0, (watched.revents & POLLWRNORM) != 0,
                     (watched.revents & (POLLHUP | POLLERR)) != 0};
}

std::ptrdiff_t readLine(LineHandle line, std::uint8_t* buffer, std::size_t size) {
    const int count = ::recv(static_cast<SOCKET>(line), reinterpret_cast<char*>(buffer),
                             static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
    // Every error besides WSAEWOULDBLOCK is reported as LineFailed; a count of 0 is the peer's
    // orderly close.
    if (count == SOCKET_ERROR) return ::WSAGetLastError() == WSAEWOULDBLOCK ? LineBusy : LineFailed;
    return count;
}

std::ptrdiff_t writeLine(LineHandle line, const std::uint8_t* data, std::size_t size) {
    // A non-blocking send may take only part of the data; the session keeps what was not taken.
    const int written = ::send(static_cast<SOCKET>(line), reinterpret_cast<const char*>(data),
                               static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
    if (written == SOCKET_ERROR)
        return ::WSAGetLastError() == WSAEWOULDBLOCK ? LineBusy : LineFailed;
    return written;
}

void closeLine(LineHandle line) {
    if (line != NoLine) ::closesocket(static_cast<SOCKET>(line));
}

namespace {
bool makeNonBlocking(SOCKET socket) {
    u_long on = 1;
    // FIONBIO with a nonzero value puts the socket into non-blocking mode; it returns 0 on
    // success.
    return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}
} // namespace

std::string listenOn(const std::string& host, const std::string& port, const std::string& name,
                     LineHandle& listener, unsigned& boundPort) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return "--listen needs tcp:HOST:PORT";
    // WSA_FLAG_NO_HANDLE_INHERIT keeps the socket out of child processes, as SOCK_CLOEXEC does on
    // POSIX.
    const SOCKET socket = ::WSASocketW(found->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                       WSA_FLAG_NO_HANDLE_INHERIT);
    // Another program may not take the port while it is served.
    BOOL exclusive = TRUE;
    ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    // The chain stops at the first step that fails, so the last socket error still holds that
    // step's code.
    const bool ok = socket != INVALID_SOCKET && makeNonBlocking(socket) &&
                    ::bind(socket, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0 &&
                    ::listen(socket, 1) == 0;
    ::freeaddrinfo(found);
    sockaddr_storage bound{};
    int length = sizeof bound;
    if (!ok || ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        // The code is read before closesocket, which may replace the last error.
        const int error = ::WSAGetLastError();
        if (socket != INVALID_SOCKET) ::closesocket(socket);
        return name + ": " + socketError(error);
    }
    // listener is set only on success; on failure it keeps its old value.
    listener = static_cast<LineHandle>(socket);
    boundPort = bound.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                    : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return {};
}

LineHandle acceptLine(LineHandle listener) {
    const SOCKET client = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (client == INVALID_SOCKET) return NoLine;
    // A TCP_NODELAY client sends each answer as soon as it is written, without Nagle's algorithm
    // holding back small writes.
    makeNonBlocking(client);
    const BOOL on = TRUE;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return static_cast<LineHandle>(client);
}

} // namespace kestrel::sim
