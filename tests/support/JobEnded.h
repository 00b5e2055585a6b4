#pragma once
// The window runs a command as a job of the link, which goes on from the
// event loop after runCommand has returned.
#include "FakeSerialPort.h"
#include "MainDialog.h"
#include "RecorderHost.h"

#include <QTest>

namespace kestrel::test {

// Runs the event loop until the window's job has ended; false when it has
// not within `timeoutMs`.
inline bool jobEnded(MainDialog& window, int timeoutMs = 10000) {
    return QTest::qWaitFor([&] { return !window.link().jobRunning(); }, timeoutMs);
}

// The same for a window on a fake port, whose clock moves only when moved:
// whenever the job waits, the clock is moved to the time it waits for.
inline bool jobEnded(MainDialog& window, TestClock& clock, int timeoutMs = 10000) {
    return QTest::qWaitFor(
        [&] {
            MonitorLink& link = window.link();
            // What the user did meanwhile is dispatched before the job goes
            // on, as the event loop would while the job waits.
            QCoreApplication::processEvents();
            if (link.suspended()) {
                // Up to the next byte the fake port will deliver, if sooner.
                const qint64 left = std::clamp<qint64>(link.wakeAtMs() - clock.nowMs(), 0, 250);
                if (auto* fake = dynamic_cast<FakeSerialPort*>(&link.port()))
                    fake->waitForInput(static_cast<int>(left));
                else
                    clock.advanceMs(left);
                link.wake();
            }
            return !link.jobRunning();
        },
        timeoutMs);
}

} // namespace kestrel::test
