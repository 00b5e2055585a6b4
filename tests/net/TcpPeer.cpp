/*
 * Runs a loopback TCP server on its own thread that takes one client at a time, records what it
 * reads and, in the Telnet modes, answers option requests. Test-thread calls reach the current
 * connection through the atomic client_ descriptor. received_ and turnAwayWords_ are shared under
 * mutex_, and changed_ wakes the waiting methods after each accept, turn-away or chunk. run()
 * switches between waiting for a connection and reading the current one, polling every 20 ms so
 * the destructor's stop_ is seen within that time. FullListener fills its own accept queue with
 * non-blocking sockets.
 */
#include "TcpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrel::test {

TcpPeer::TcpPeer(Mode mode) : mode_(mode) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back
    // into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // If bind, listen or getsockname fails, port_ stays 0 and no thread starts, so the destructor
    // has nothing to join.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
}

TcpPeer::~TcpPeer() {
    // stop_ is set before the join, and the sockets are closed only after it, so they are not
    // closed under the running loop.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (client_ >= 0) ::close(client_);
    if (listener_ >= 0) ::close(listener_);
}

void TcpPeer::run() {
    while (!stop_) {
        if (client_ < 0) {
            pollfd p{listener_, POLLIN, 0};
            // The 20 ms timeout keeps the loop checking stop_; timeouts and errors alike just go
            // round again.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            ++accepted_;
            // A turned-away connection counts in accepted_ but never becomes client_: it gets the
            // words, is closed at once, and waiters are still woken.
            if (turnAway_ > 0) {
                --turnAway_;
                QByteArray words;
                {
                    std::lock_guard lock(mutex_);
                    words = turnAwayWords_;
                }
                (void)!::write(fd, words.constData(), words.size());
                ::close(fd);
                changed_.notify_all();
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                client_ = fd;
            }
            changed_.notify_all();
            continue;
        }
        // client_ is read once, so a drop or reset from the test thread cannot change the
        // descriptor in the middle of this pass.
        const int fd = client_;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            // The client went away; wait for the next one.
            int expected = fd;
            // The descriptor is closed only if it is still the client; if dropClient or
            // resetClient swapped it out first, they have already closed it.
            if (client_.compare_exchange_strong(expected, -1)) ::close(fd);
            continue;
        }
        const QByteArray chunk(buffer, n);
        {
            std::lock_guard lock(mutex_);
            received_ += chunk;
        }
        changed_.notify_all();
        // The chunk is recorded before it is answered, so received() also holds the client's
        // Telnet requests.
        answer(chunk, fd);
    }
}

// Enough of a Telnet server for the client's opening: its requests arrive in
// one write, so a scan of the chunk finds them whole.
void TcpPeer::answer(const QByteArray& chunk, int fd) {
    if (mode_ == Mode::Raw) return;
    const char iac = '\xff', will = '\xfb', dO = '\xfd', dont = '\xfe';
    QByteArray reply;
    const auto command = [&reply](char verb, char option) {
        reply.append('\xff').append(verb).append(option);
    };
    // The bound keeps three bytes in view. In TelnetComPort mode, FF FB 2C is answered FF FD 2C,
    // and in the other Telnet mode FF FE 2C.
    for (qsizetype i = 0; i + 2 < chunk.size(); ++i) {
        if (chunk[i] != iac) continue;
        const char verb = chunk[i + 1], option = chunk[i + 2];
        if (verb == will && option == 44)
            command(mode_ == Mode::TelnetComPort ? dO : dont, option);
        else if (verb == will && (option == 0 || option == 3))
            command(dO, option);
        else if (verb == dO && (option == 0 || option == 3))
            command(will, option);
        else if (verb == iac)
            ++i; // a doubled 0xFF in the data
    }
    if (!reply.isEmpty()) (void)!::write(fd, reply.constData(), reply.size());
}

bool TcpPeer::send(const QByteArray& wire) {
    const int fd = client_;
    if (fd < 0) return false;
    // The result is true only when one write call takes every byte.
    return ::write(fd, wire.constData(), wire.size()) == wire.size();
}

QByteArray TcpPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool TcpPeer::waitForReceived(const QByteArray& needle, int msecs) const {
    std::unique_lock lock(mutex_);
    // With a predicate, wait_for also returns true when the needle was already received before the
    // call.
    return changed_.wait_for(lock, std::chrono::milliseconds(msecs),
                             [&] { return received_.contains(needle); });
}

bool TcpPeer::waitForClient(int msecs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(msecs), [&] { return client_ >= 0; });
}

void TcpPeer::turnAway(int count, const QByteArray& words) {
    {
        std::lock_guard lock(mutex_);
        turnAwayWords_ = words;
    }
    // The words are stored before the count, so an accept that sees the count above zero sends the
    // new words.
    turnAway_ = count;
}

void TcpPeer::resetClient(const QByteArray& words) {
    // exchange hands the descriptor to one caller only, so run() and the drop methods never both
    // close it.
    const int fd = client_.exchange(-1);
    if (fd < 0) return;
    (void)!::write(fd, words.constData(), words.size());
    // Linger on with a zero timeout makes close reset the connection instead of ending it
    // normally.
    const linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd);
}

void TcpPeer::dropClient() {
    const int fd = client_.exchange(-1);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

FullListener::FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(fd_, 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    for (int& filler : fillers_) {
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&addr), len);
    }
}

FullListener::~FullListener() {
    for (int filler : fillers_)
        ::close(filler);
    ::close(fd_);
}

} // namespace kestrel::test
