#include "HeldSocket.h"

namespace kestrel {

// Windows drops what a connection received when it is reset, and a socket
// handle has no second hold within one process: nothing to keep.
void HeldSocket::hold(qintptr) {}

QByteArray HeldSocket::readWhatIsLeft(qsizetype) {
    return {};
}

void HeldSocket::release() {}

} // namespace kestrel
