/*
 * Keeps a duplicate descriptor of a connected socket, so bytes still queued in the kernel can be
 * drained after the socket layer closes its own.
 */
#include "HeldSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kestrel {

void HeldSocket::hold(qintptr descriptor) {
    release();
    if (descriptor >= 0) held_ = ::fcntl(static_cast<int>(descriptor), F_DUPFD_CLOEXEC, 0);
}

QByteArray HeldSocket::readWhatIsLeft(qsizetype limit) {
    QByteArray left;
    if (held_ < 0) return left;
    char buffer[4096];
    while (left.size() < limit) {
        // MSG_DONTWAIT ends the loop on an empty queue, an error or the peer's close.
        const ssize_t n = ::recv(static_cast<int>(held_), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        left.append(buffer, n);
    }
    return left;
}

void HeldSocket::release() {
    if (held_ >= 0) ::close(static_cast<int>(held_));
    held_ = -1;
}

} // namespace kestrel
