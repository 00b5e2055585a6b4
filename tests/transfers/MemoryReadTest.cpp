// The memory-read job against the monitor simulator on a real
// pseudo-terminal: blocks of every shape against the frame size come back
// whole, a block that ends short or a device that goes away fails with what
// did arrive, Stop stops it, and a busy line refuses it.
#include "MemoryRead.h"
#include "DataDownload.h"
#include "MonitorLink.h"
#include "RunJob.h"
#include "SimulatorLinkFixture.h"
#include "TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace kestrel;
using namespace kestrel::test;
using namespace std::chrono_literals;

namespace {

constexpr quint32 Address = 0x80010000;

class MemoryRead : public SimulatorLinkFixture {
protected:
    explicit MemoryRead(const QStringList& options = {}) : SimulatorLinkFixture(options) {}

    // Puts `bytes` into the console's memory at Address with a download.
    void store(const QByteArray& bytes) {
        const QString file = writeTestFile(dir, QStringLiteral("data.bin"), bytes);
        TransferHold hold(link);
        ASSERT_EQ(runJob(link, downloadDataFile(link, file, Address)), TransferOutcome::Completed);
    }

    QTemporaryDir dir;
};

struct ShapeCase {
    const char* name;
    quint32 offset; // from Address
    quint32 length;
};

class MemoryReadShapes : public MemoryRead, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(MemoryReadShapes, BringsBackTheWholeBlock) {
    const ShapeCase& c = GetParam();
    const QByteArray data = randomBytes(3 * FrameSize + 100, 11);
    store(data);
    const MemoryBlock block = runJob(link, readMemory(link, Address + c.offset, c.length));
    EXPECT_EQ(block.outcome, TransferOutcome::Completed) << block.failure.toStdString();
    EXPECT_EQ(block.bytes, data.sliced(c.offset, c.length));
    EXPECT_TRUE(block.failure.isEmpty());
    EXPECT_EQ(host.fields.value(FieldTask), QStringLiteral("Read %1 bytes.").arg(c.length));
    EXPECT_TRUE(host.progressPositions.contains(1000)) << "the progress bar went to its end";
    EXPECT_TRUE(host.fields.value(FieldCounter).isEmpty()) << "the counter is emptied at the end";
    EXPECT_FALSE(link.isBusy());
    // Nothing of the block reached the terminal, and the monitor is back at
    // its prompt: a second read goes through.
    EXPECT_FALSE(host.rawTerminal().contains(data.sliced(c.offset, std::min(c.length, 16u))));
    const MemoryBlock again = runJob(link, readMemory(link, Address, 3));
    EXPECT_EQ(again.bytes, data.first(3));
}

const ShapeCase shapeCases[] = {
    {"OneByte", 0, 1},
    {"OneShortOfAFrame", 1, FrameSize - 1},
    {"OneFrame", 0, FrameSize},
    {"OneOverAFrame", 7, FrameSize + 1},
    {"ThreeFramesAndABit", 0, 3 * FrameSize + 100},
};

INSTANTIATE_TEST_SUITE_P(Cases, MemoryReadShapes, ::testing::ValuesIn(shapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoryRead, ReadsMemoryNeverWrittenAsZero) {
    const MemoryBlock block = runJob(link, readMemory(link, 0x80100000, 300));
    EXPECT_EQ(block.outcome, TransferOutcome::Completed);
    EXPECT_EQ(block.bytes, QByteArray(300, '\0'));
}

class MemoryReadShort : public MemoryRead {
protected:
    MemoryReadShort() : MemoryRead({"--short-read", "3000"}) {}
};

TEST_F(MemoryReadShort, FailsWithWhatArrivedOnceTheLineGoesQuiet) {
    const QByteArray data = randomBytes(5000, 3);
    store(data);
    const qint64 start = host.steadyMs();
    const MemoryBlock block = runJob(link, readMemory(link, Address, 5000, 400ms));
    const qint64 took = host.steadyMs() - start;
    EXPECT_EQ(block.outcome, TransferOutcome::Failed);
    // The monitor's prompt after the short block is not memory.
    EXPECT_EQ(block.bytes, data.first(3000));
    EXPECT_EQ(block.failure, QStringLiteral("the line went quiet"));
    EXPECT_EQ(host.fields.value(FieldTask),
              QStringLiteral("Read failed: 3000 of 5000 bytes, the line went quiet."));
    EXPECT_GE(took, 400) << "the quiet time is waited out";
    EXPECT_LT(took, 1500) << "and no longer";
}

TEST_F(MemoryReadShort, WaitsOutTheReceiveQuietTimeByDefault) {
    const qint64 start = host.steadyMs();
    const MemoryBlock block = runJob(link, readMemory(link, Address, 5000));
    const qint64 took = host.steadyMs() - start;
    EXPECT_EQ(block.outcome, TransferOutcome::Failed);
    EXPECT_EQ(block.bytes.size(), 3000);
    EXPECT_GE(took, ReceiveQuietMs);
    EXPECT_LT(took, ReceiveQuietMs + 2000);
}

// "\r", "brd\r" and the 9 header bytes: the device closes once the header
// is in, before any memory is sent.
class MemoryReadDeviceLost : public MemoryRead {
protected:
    MemoryReadDeviceLost() : MemoryRead({"--hangup-after", "14"}) {}
};

TEST_F(MemoryReadDeviceLost, FailsAtOnceSayingTheDeviceWentAway) {
    const qint64 start = host.steadyMs();
    const MemoryBlock block = runJob(link, readMemory(link, Address, 5000));
    EXPECT_EQ(block.outcome, TransferOutcome::Failed);
    EXPECT_TRUE(block.bytes.isEmpty());
    EXPECT_EQ(block.failure, QStringLiteral("the device went away"));
    EXPECT_EQ(host.fields.value(FieldTask),
              QStringLiteral("Read failed: 0 of 5000 bytes, the device went away."));
    EXPECT_LT(host.steadyMs() - start, ReceiveQuietMs) << "no quiet time is waited out";
}

// At 115200 baud 40000 bytes take about 3.5 s: Stop comes in the middle.
class MemoryReadSlow : public MemoryRead {
protected:
    MemoryReadSlow() : MemoryRead({"--baud", "115200"}) {}
};

TEST_F(MemoryReadSlow, StopEndsTheReadWithWhatArrived) {
    host.onPump = [&] {
        QCoreApplication::processEvents();
        if (!host.fields.value(FieldCounter).isEmpty()) link.stopTransfer();
    };
    const MemoryBlock block = runJob(link, readMemory(link, Address, 40000));
    EXPECT_EQ(block.outcome, TransferOutcome::Stopped);
    EXPECT_GT(block.bytes.size(), 0);
    EXPECT_LT(block.bytes.size(), 40000);
    EXPECT_EQ(block.bytes, QByteArray(block.bytes.size(), '\0'));
    EXPECT_TRUE(block.failure.isEmpty());
    EXPECT_EQ(host.fields.value(FieldTask),
              QStringLiteral("Read stopped: %1 of 40000 bytes.").arg(block.bytes.size()));
    EXPECT_FALSE(link.isBusy());
}

// The simulator ends, and its side of the line with it, in the middle of the
// block.
TEST_F(MemoryReadSlow, ADeviceLostInTheMiddleFailsWithWhatArrived) {
    bool ended = false;
    host.onPump = [&] {
        QCoreApplication::processEvents();
        if (ended || host.fields.value(FieldCounter).isEmpty()) return;
        ended = true;
        sim.stop();
    };
    const qint64 start = host.steadyMs();
    const MemoryBlock block = runJob(link, readMemory(link, Address, 40000));
    ASSERT_TRUE(ended);
    EXPECT_EQ(block.outcome, TransferOutcome::Failed);
    EXPECT_EQ(block.failure, QStringLiteral("the device went away"));
    EXPECT_GT(block.bytes.size(), 0);
    EXPECT_LT(block.bytes.size(), 40000);
    EXPECT_EQ(block.bytes, QByteArray(block.bytes.size(), '\0'));
    EXPECT_EQ(host.fields.value(FieldTask),
              QStringLiteral("Read failed: %1 of 40000 bytes, the device went away.")
                  .arg(block.bytes.size()));
    EXPECT_LT(host.steadyMs() - start, ReceiveQuietMs) << "no quiet time is waited out";
}

TEST_F(MemoryRead, IsRefusedWhileAnotherTransferHoldsTheLine) {
    for (bool capturing : {false, true}) {
        SCOPED_TRACE(capturing ? "a receive captures" : "a transfer holds the line");
        std::optional<TransferHold> other;
        if (capturing)
            link.setCapturing(true);
        else
            other.emplace(link);
        const MemoryBlock block = runAtOnce(readMemory(link, Address, 16));
        link.setCapturing(false);
        EXPECT_EQ(block.outcome, TransferOutcome::NotStarted);
        EXPECT_FALSE(block.failure.isEmpty());
        EXPECT_EQ(sim.report().counter("binary-reads"), 0u);
    }
}

} // namespace
