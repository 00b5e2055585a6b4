#pragma once
// Waits of a test on a port, with the event loop running as it does in the
// program: until bytes are waiting, or until the port's queue (the
// component's own and the driver's) is empty.
#include "SerialPort.h"

#include <QTest>

namespace kestrel::test {

inline bool waitForBytes(SerialPort& port, int msecs) {
    return QTest::qWaitFor([&port] { return port.inBufferCount() > 0; }, msecs);
}

inline bool waitForDrain(SerialPort& port, int msecs) {
    return QTest::qWaitFor([&port] { return port.outBufferCount() == 0; }, msecs);
}

} // namespace kestrel::test
