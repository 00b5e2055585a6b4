/*
 * The POSIX side of the line interface: signal handlers that only set the two request flags, a
 * wait on one descriptor with ppoll, non-blocking reads and writes that return a count or LineBusy
 * or LineFailed, and a TCP listener with its accept. installRequestHandlers must run before the
 * first waitForLine. It blocks the request signals for the whole program and saves a mask in which
 * they are open, and ppoll installs that mask only while it sleeps. A signal that arrives while
 * the session is working stays pending until the next wait, then ends that wait with EINTR.
 */
#include "SystemIo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrel::sim {

// Written from the handlers below and read by the session loop; a volatile sig_atomic_t is the
// type a handler may store to.
volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t reportRequested = 0;

namespace {

// A handler does nothing but set its flag, since only async-signal-safe work belongs inside one.
extern "C" void onStopSignal(int) {
    stopRequested = 1;
}
extern "C" void onReportSignal(int) {
    reportRequested = 1;
}

// The signals stay blocked except inside ppoll, so a request can never slip in
// between the flag test and the sleep.
sigset_t waitMask;
// Until installRequestHandlers sets this, waitForLine passes no mask, and ppoll keeps the mask
// already in force.
bool waitMaskSet = false;

} // namespace

void installRequestHandlers() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onStopSignal;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
    action.sa_handler = onReportSignal;
    sigaction(SIGUSR1, &action, nullptr);
    // With SIGPIPE ignored, a write to a closed pty or socket fails with EPIPE, which writeLine
    // turns into LineFailed instead of ending the process.
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);

    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1})
        sigaddset(&blocked, signal);
    // SIG_BLOCK stores the mask that was in force before into waitMask; removing the four request
    // signals from that copy leaves the mask ppoll uses: the old one with those signals open.
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1})
        sigdelset(&waitMask, signal);
    waitMaskSet = true;
}

std::optional<Readiness> waitForLine(LineHandle line, bool read, bool write,
                                     std::optional<std::chrono::steady_clock::duration> timeout) {
    // poll ignores an entry with a negative descriptor, so with NoLine the call only sleeps.
    pollfd watched{line, static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
    timespec limit{};
    if (timeout) {
        // A negative time is clamped to zero because ppoll rejects it; for example, 1.5 s gives
        // tv_sec 1 and tv_nsec 500000000.
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::max(*timeout, std::chrono::steady_clock::duration::zero()))
                               .count();
        limit.tv_sec = static_cast<time_t>(nanos / 1'000'000'000);
        limit.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
    }
    const int ready =
        ppoll(&watched, 1, timeout ? &limit : nullptr, waitMaskSet ? &waitMask : nullptr);
    // EINTR means a request signal arrived during the wait; it is not a failure, and the caller
    // finds the flag set.
    if (ready < 0 && errno != EINTR) {
        std::fprintf(stderr, "kestrel-monitor-sim: poll: %s\n", std::strerror(errno));
        return std::nullopt;
    }
    // A timeout, an interrupted wait or a wait without a line reports nothing ready.
    if (ready <= 0 || line < 0) return Readiness{};
    // POLLHUP and POLLERR come back even when they were not asked for.
    return Readiness{(watched.revents & POLLIN) != 0, (watched.revents & POLLOUT) != 0,
                     (watched.revents & (POLLHUP | POLLERR)) != 0};
}

std::ptrdiff_t readLine(LineHandle line, std::uint8_t* buffer, std::size_t size) {
    const auto count = ::read(line, buffer, size);
    // EAGAIN and EINTR mean there is nothing now, and the session tries again after its next wait;
    // any other error means the line is gone. A count of 0 passes through as end of file.
    if (count < 0) return errno == EAGAIN || errno == EINTR ? LineBusy : LineFailed;
    return count;
}

std::ptrdiff_t writeLine(LineHandle line, const std::uint8_t* data, std::size_t size) {
    // The write is retried only after EINTR; a partial count is returned as it is, and the caller
    // keeps the rest of the bytes.
    for (;;) {
        const auto written = ::write(line, data, size);
        if (written >= 0) return written;
        if (errno == EINTR) continue;
        return errno == EAGAIN ? LineBusy : LineFailed;
    }
}

void closeLine(LineHandle line) {
    if (line >= 0) ::close(line);
}

std::string listenOn(const std::string& host, const std::string& port, const std::string& name,
                     LineHandle& listener, unsigned& boundPort) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV makes getaddrinfo fail unless the port is digits, and only the first address
    // found is used.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return "--listen needs tcp:HOST:PORT";
    listener = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    // SO_REUSEADDR lets a restarted simulator bind the port again while connections from an
    // earlier run are still closing.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool ok = listener >= 0 && ::bind(listener, found->ai_addr, found->ai_addrlen) == 0 &&
                    ::listen(listener, 1) == 0;
    freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // getsockname reads back the port the kernel picked when the port asked for was 0.
    if (!ok || getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return name + ": " + std::strerror(errno);
    boundPort = bound.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                    : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return {};
}

LineHandle acceptLine(LineHandle listener) {
    // accept4 gives the client the same non-blocking and close-on-exec flags; the peer's address
    // is not wanted.
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) return NoLine;
    const int on = 1;
    // TCP_NODELAY turns off Nagle's algorithm, so small answers are not held back waiting for
    // more.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return client;
}

} // namespace kestrel::sim
