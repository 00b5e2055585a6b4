#pragma once
// A second hold on a connected socket, so that what the server sent last can
// still be read once the socket layer has given the socket up. A server that
// closes with bytes of ours unread resets the connection; the socket layer
// closes its descriptor at the first failed write, and with it the bytes
// that still wait in the kernel: the console's last output, or the words a
// server turns a client away with. Where the system drops those bytes at a
// reset anyway (Windows), nothing is held and nothing is read.
#include <QByteArray>
#include <QtGlobal>

namespace kestrel {

class HeldSocket {
public:
    HeldSocket() = default;
    ~HeldSocket() { release(); }
    HeldSocket(const HeldSocket&) = delete;
    HeldSocket& operator=(const HeldSocket&) = delete;

    // Holds the connection behind `descriptor` (a previous hold is let go).
    void hold(qintptr descriptor);
    // Reads, without waiting, what the kernel still has for the connection,
    // up to `limit` bytes.
    QByteArray readWhatIsLeft(qsizetype limit = 1 << 20);
    // Lets the connection go: the close is the socket layer's.
    void release();

private:
    qintptr held_ = -1;
};

} // namespace kestrel
