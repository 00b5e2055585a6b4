#pragma once
// Opens a port and runs the event loop until the open has succeeded or
// failed: a network port connects in the background.
#include "SerialPort.h"

#include <QTest>

namespace kestrel::test {

inline bool openAndWait(SerialPort& port, int timeoutMs = 15000) {
    if (!port.setPortOpen(true)) return false;
    (void)QTest::qWaitFor([&port] { return !port.portOpening(); }, timeoutMs);
    return port.portOpen();
}

} // namespace kestrel::test
