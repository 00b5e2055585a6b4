/*
 * Implements the in-memory port that FakeSerialPort.h declares. Each setter first checks the
 * refusal lists or flags the test filled in, and otherwise stores the value. Bytes given to
 * deliver wait in pending_ with an arrival time on the test clock; moveArrived shifts the due ones
 * into buffer_ whenever inBufferCount or read looks, so arrival follows the clock rather than real
 * time. waitForInput and waitForOutput advance that clock instead of sleeping, and output records
 * each accepted write before handing it to the responder.
 */
#include "FakeSerialPort.h"

#include <algorithm>

namespace kestrel::test {

FakeSerialPort::FakeSerialPort(TestClock& clock, QObject* parent)
    : SerialPort(parent), clock_(clock) {}

// Numbers below 1 are refused, and the port keeps its previous number.
bool FakeSerialPort::setCommPort(int number) {
    if (number < 1) return false;
    commPort_ = number;
    return true;
}

bool FakeSerialPort::setSettings(const LineSettings& line) {
    if (refusedSettings.contains(line.text())) return false;
    settings_ = line;
    return true;
}

bool FakeSerialPort::setFlowControl(FlowControl flow) {
    if (refusedFlow.contains(flow)) return false;
    flow_ = flow;
    return true;
}

bool FakeSerialPort::setPortOpen(bool open) {
    if (open && refuseOpen) return false;
    open_ = open;
    return true;
}

// Due entries are moved in list order, not by arrival time: entries delivered as "a" at 10 ms and
// then "b" at 5 ms give "ba" if the port is read at 5 ms and again at 10 ms, but "ab" if it is
// first read at 10 ms.
void FakeSerialPort::moveArrived() {
    const qint64 now = clock_.nowMs();
    auto it = pending_.begin();
    while (it != pending_.end()) {
        if (it->atMs <= now) {
            buffer_ += it->bytes;
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

int FakeSerialPort::inBufferCount() {
    if (!open_) return 0;
    moveArrived();
    return static_cast<int>(buffer_.size());
}

QByteArray FakeSerialPort::read(qint64 maxSize) {
    if (!open_) return {};
    moveArrived();
    // A negative maxSize becomes 0, so the read returns nothing and onRead is not called.
    const qsizetype n = std::min<qsizetype>(std::max<qint64>(maxSize, 0), buffer_.size());
    QByteArray out = buffer_.left(n);
    buffer_.remove(0, n);
    if (onRead && !out.isEmpty()) onRead(out);
    return out;
}

bool FakeSerialPort::output(const QByteArray& bytes) {
    // On a closed port the bytes are neither recorded in writes nor passed to the responder, yet
    // the call still reports success.
    if (!open_) return true;
    if (failOutput) return false;
    writes.append(bytes);
    if (responder) responder(bytes);
    return true;
}

bool FakeSerialPort::waitForInput(int msecs) {
    if (inBufferCount() > 0) return true;
    const qint64 now = clock_.nowMs();
    qint64 next = -1;
    for (const auto& p : pending_)
        if (next < 0 || p.atMs < next) next = p.atMs;
    // When a delivery falls inside the wait, the clock stops at that delivery. For example, with
    // now at 1000, the next delivery at 1030 and msecs 100, the clock moves by 30 and the bytes
    // are then waiting.
    if (next >= 0 && next <= now + msecs) {
        clock_.advanceMs(next - now);
        return inBufferCount() > 0;
    }
    clock_.advanceMs(msecs);
    return inBufferCount() > 0;
}

bool FakeSerialPort::waitForOutput(int msecs) {
    // heldBack never drains, so a nonzero value makes every wait spend its full time and return
    // false.
    if (outBufferCount() == 0) return true;
    clock_.advanceMs(msecs);
    return false;
}

void FakeSerialPort::deliver(const QByteArray& bytes, qint64 afterMs) {
    pending_.append({clock_.nowMs() + afterMs, bytes});
}

QByteArray FakeSerialPort::wire() const {
    QByteArray all;
    for (const auto& w : writes)
        all += w;
    return all;
}

} // namespace kestrel::test
