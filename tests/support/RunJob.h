#pragma once
// Runs a job of the link to its end, as a front end's event loop would. On a
// fake port the test clock is moved to the next thing the job waits for (a
// byte scheduled to arrive, its deadline) instead of sleeping; on a real port
// the event loop runs. Between two steps of the job the host's pump hook runs
// (a test presses Stop, or stands in for the receive event, from there).
#include "FakeSerialPort.h"
#include "MonitorLink.h"
#include "RecorderHost.h"
#include "Task.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <optional>

namespace kestrel::test {

inline void driveJob(MonitorLink& link) {
    auto* fake = dynamic_cast<FakeSerialPort*>(&link.port());
    auto* host = dynamic_cast<RecorderHost*>(&link.host());
    while (link.jobRunning()) {
        if (host) host->pumpMessages();
        if (!link.jobRunning()) break;
        if (!fake) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            continue;
        }
        if (!link.suspended()) {
            ADD_FAILURE() << "a job is running but waits for nothing the link can wake it from";
            return;
        }
        const qint64 left = std::min<qint64>(link.wakeAtMs() - fake->clock().nowMs(), 250);
        if (left > 0) fake->waitForInput(static_cast<int>(left));
        link.wake();
    }
}

namespace detail {
template <typename T> Task<void> keepResult(Task<T> task, std::optional<T>& out) {
    out = co_await task;
}
inline Task<void> keepResult(Task<void> task, bool& out) {
    co_await task;
    out = true;
}
} // namespace detail

template <typename T> T runJob(MonitorLink& link, Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        bool ended = false;
        EXPECT_TRUE(link.start(detail::keepResult(std::move(task), ended))) << "another job runs";
        driveJob(link);
        EXPECT_TRUE(ended);
    } else {
        std::optional<T> result;
        EXPECT_TRUE(link.start(detail::keepResult(std::move(task), result))) << "another job runs";
        driveJob(link);
        if (!result) {
            ADD_FAILURE() << "the job did not end";
            return T{};
        }
        return std::move(*result);
    }
}

// A command chosen while another job holds the link must be refused without
// waiting for anything: it runs here at once, beside the running job, and is
// expected to have ended by the time it returns.
template <typename T> T runAtOnce(Task<T> task) {
    std::optional<T> result;
    Task<void> outer = detail::keepResult(std::move(task), result);
    outer.start([] {});
    if (!result) {
        ADD_FAILURE() << "the command waited instead of being refused at once";
        return T{};
    }
    return std::move(*result);
}

} // namespace kestrel::test
