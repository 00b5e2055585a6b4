// The link's running job: a pause ends at its time or at once on Stop, a
// question to the user is waited for until it is answered or Stop withdraws
// it, and a job still suspended when its link goes away lets go of what it
// holds.
#include "FakeSerialPort.h"
#include "MonitorLink.h"
#include "RecorderHost.h"
#include "RunJob.h"

#include <gtest/gtest.h>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Keeps the question's callback, as a window does while its message box is
// open, instead of answering at once.
class AskingHost : public RecorderHost {
public:
    using RecorderHost::RecorderHost;
    void askUser(const QString& text, std::function<void()> answered) override {
        questions.append(text);
        answer = std::move(answered);
    }
    void withdrawQuestion() override { ++withdrawn; }

    QStringList questions;
    std::function<void()> answer;
    int withdrawn = 0;
};

class JobTest : public ::testing::Test {
protected:
    // Runs `press` at the first step of the job at least `afterMs` after the
    // start; returns when it was pressed, on the test clock.
    std::optional<qint64>& pressAfter(qint64 afterMs, std::function<void()> press) {
        const qint64 start = clock.nowMs();
        host.onPump = [this, start, afterMs, press = std::move(press)] {
            if (pressedAt || clock.nowMs() - start < afterMs) return;
            pressedAt = clock.nowMs();
            press();
        };
        return pressedAt;
    }

    TestClock clock{true};
    AskingHost host{clock};
    FakeSerialPort port{clock};
    MonitorLink link{port, host};
    std::optional<qint64> pressedAt;
};

struct SleepCase {
    const char* name;
    int msecs;
    qint64 stopAfterMs; // -1: never; 0: Stop pressed before the sleep
    QList<int> sleeps;  // what the host was told
    bool endsAtStop;    // the clock does not move after Stop
    friend void PrintTo(const SleepCase& c, std::ostream* os) { *os << c.name; }
};

class SleepTable : public JobTest, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(SleepTable, RunsItsTimeOrEndsAtStop) {
    const SleepCase& c = GetParam();
    const qint64 start = clock.nowMs();
    if (c.stopAfterMs == 0) link.requestAbort();
    if (c.stopAfterMs > 0) pressAfter(c.stopAfterMs, [this] { link.requestAbort(); });
    runJob(link, link.sleep(c.msecs));
    EXPECT_EQ(host.sleeps, c.sleeps);
    if (c.endsAtStop) {
        const qint64 stoppedAt = pressedAt.value_or(start);
        EXPECT_EQ(clock.nowMs(), stoppedAt) << "nothing waited after Stop";
        EXPECT_LT(clock.nowMs() - start, c.msecs);
    } else {
        EXPECT_EQ(clock.nowMs() - start, std::max(c.msecs, 0));
    }
}

const SleepCase sleepCases[] = {
    {"RunsItsTime", 1500, -1, {1500}, false},
    {"LongerThanAWaitSlice", 10'000, -1, {10'000}, false},
    {"StopDuringItEndsItAtOnce", 10'000, 3000, {10'000}, true},
    {"StopFromBeforeSkipsIt", 1500, 0, {}, true},
    {"NothingForNoTime", 0, -1, {}, false},
    {"NothingForANegativeTime", -5, -1, {}, false},
};

INSTANTIATE_TEST_SUITE_P(Pause, SleepTable, ::testing::ValuesIn(sleepCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JobTest, WaitForUserResumesWhenTheUserAnswersLater) {
    const qint64 start = clock.nowMs();
    pressAfter(4000, [this] { host.answer(); });
    runJob(link, link.waitForUser(QStringLiteral("Click OK key when ready.")));
    EXPECT_EQ(host.questions, QStringList{"Click OK key when ready."});
    ASSERT_TRUE(pressedAt);
    EXPECT_EQ(clock.nowMs(), *pressedAt) << "resumed by the answer";
    EXPECT_GE(clock.nowMs() - start, 4000) << "not resumed before it";
    EXPECT_EQ(host.withdrawn, 0);
}

TEST_F(JobTest, WaitForUserEndsAtStopAndWithdrawsTheQuestion) {
    pressAfter(2000, [this] { link.stopTransfer(); });
    runJob(link, link.waitForUser(QStringLiteral("insert the disc now")));
    EXPECT_EQ(host.questions, QStringList{"insert the disc now"});
    ASSERT_TRUE(pressedAt);
    EXPECT_EQ(clock.nowMs(), *pressedAt);
    EXPECT_EQ(host.withdrawn, 1);
}

// A job that holds the line and waits for an answer that never comes, two
// coroutines deep; `unwound` is set when its frame is destroyed.
Task<void> holdAndAwait(MonitorLink& link, bool& unwound) {
    struct Unwound {
        bool& flag;
        ~Unwound() { flag = true; }
    } const guard{unwound};
    const TransferHold hold(link);
    co_await link.awaitResponse("never");
}

TEST(JobOnALinkThatGoesAway, UnwindsAndLetsGoOfItsHold) {
    TestClock clock{true};
    RecorderHost host{clock};
    FakeSerialPort port{clock};
    bool unwound = false;
    {
        MonitorLink link{port, host};
        ASSERT_TRUE(link.start(holdAndAwait(link, unwound)));
        ASSERT_TRUE(link.suspended());
        EXPECT_TRUE(link.isBusy());
        EXPECT_TRUE(link.lineHeld());
    }
    EXPECT_TRUE(unwound);
    // The port's signals reach no link any more.
    emit port.readyRead();
}

Task<void> markRan(bool& ran) {
    ran = true;
    co_return;
}

// Replacing the running job would destroy it mid-conversation (the monitor
// left in binary mode, its hold gone); the second is refused instead.
TEST(JobOnABusyLink, ASecondJobIsRefusedAndTheFirstGoesOn) {
    TestClock clock{true};
    RecorderHost host{clock};
    FakeSerialPort port{clock};
    MonitorLink link{port, host};
    bool unwound = false;
    bool firstEnded = false;
    ASSERT_TRUE(link.start(holdAndAwait(link, unwound), [&] { firstEnded = true; }));
    ASSERT_TRUE(link.suspended());

    bool secondRan = false;
    bool secondEnded = false;
    EXPECT_FALSE(link.start(markRan(secondRan), [&] { secondEnded = true; }));
    EXPECT_FALSE(secondRan);
    EXPECT_FALSE(secondEnded);
    EXPECT_FALSE(unwound);
    EXPECT_TRUE(link.suspended());
    EXPECT_TRUE(link.lineHeld());

    // The first ends as it would have (its answer never comes).
    driveJob(link);
    EXPECT_TRUE(firstEnded);
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(secondEnded);
    EXPECT_FALSE(link.isBusy());
    // Free again: the next job runs.
    EXPECT_TRUE(link.start(markRan(secondRan)));
    EXPECT_TRUE(secondRan);
}

} // namespace
