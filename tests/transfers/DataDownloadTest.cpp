/*
 * Runs the data download command against the scripted monitor on a fake port. Each test writes a
 * file, sets the monitor's faults or hooks, and runs the command to its end with runJob. It then
 * checks the exact wire bytes, the monitor's memory, and the host's terminal, fields, progress and
 * messages. It also checks that the link's flags and the file's lock are released. header() and
 * frames() rebuild the expected wire bytes without going through the code under test.
 */
#include "DataDownload.h"
#include "RunJob.h"
#include "TransferFixture.h"

#include <QDir>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Each expected message is compared with host.messages whole, so wording and line breaks must
// match exactly.
const QString NoPrompt = QStringLiteral("ERROR: No Binary Write Prompt!");
const QString WriteTimeout =
    QStringLiteral("Binary write timeout.\nYou may need to reset your Yaroze.");
const QString Refused = QStringLiteral("Upload of data failed.");
const QString Busy = QStringLiteral(
    "A file upload is currently in progress.\nPlease try again once it has completed.");

// The 9-byte load header is 0x01, then the address and length, each most significant byte first.
// For example, (0x80010000, 5) gives 01 80 01 00 00 00 00 00 05.
QByteArray header(quint32 address, quint32 length) {
    QByteArray h(1, '\x01');
    for (quint32 v : {address, length})
        for (int shift = 24; shift >= 0; shift -= 8)
            h += static_cast<char>(v >> shift);
    return h;
}

// The frames of `data` as they go on the line: 02, 2048 bytes padded with
// spaces, the checksum.
QByteArray frames(const QByteArray& data) {
    QByteArray out;
    for (qsizetype at = 0; at < data.size(); at += 2048) {
        QByteArray block = data.mid(at, 2048);
        // A 5-byte file becomes one block of 5 data bytes and 2043 spaces. An empty file yields no
        // frame at all.
        block.append(QByteArray(2048 - block.size(), ' '));
        quint8 sum = 0;
        for (char c : block)
            sum = static_cast<quint8>(sum + static_cast<quint8>(c));
        out += '\x02' + block + static_cast<char>(sum);
    }
    return out;
}

class DownloadTest : public TransferFixture {
protected:
    // The dialog checks that the command already holds the busy and display flags when it asks for
    // the file. It also counts its calls, so tests can tell a refusal before the dialog from one
    // after it.
    TransferOutcome download(const QString& file, const QString& address = "80010000") {
        dialogRuns = 0;
        return runJob(link, downloadDataFileCommand(link, [&]() -> std::optional<DownloadRequest> {
                          ++dialogRuns;
                          EXPECT_TRUE(link.isBusy()) << "flags are taken before the dialog opens";
                          EXPECT_TRUE(link.displaySuppressed());
                          return DownloadRequest{file, address};
                      }));
    }

    // Every outcome must leave all three of the link's holds off.
    void expectReleased() {
        EXPECT_FALSE(link.isBusy());
        EXPECT_FALSE(link.displaySuppressed());
        EXPECT_FALSE(link.lineHeld());
    }

    // The length is printed in lowercase hex without padding; for example, 2049 gives 801.
    QString sendingLine(const QString& file, quint32 length) const {
        return QStringLiteral("Sending: %1, Address:80010000, Length:%2\r")
            .arg(file)
            .arg(length, 0, 16);
    }

    int dialogRuns = 0;
};

// counters lists each value shown in the counter field (sent/total in six hex digits). progress
// lists each bar position, out of 1000.
struct SizeCase {
    qsizetype size;
    QStringList counters;
    QList<int> progress;
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.size << " bytes"; }
};

class DownloadSizes : public DownloadTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(DownloadSizes, SendsTheFileAndShowsEveryStep) {
    const SizeCase& c = GetParam();
    const QByteArray data = pattern(c.size);
    const QString file = writeFile("data.bin", data);

    EXPECT_EQ(download(file), TransferOutcome::Completed);

    EXPECT_EQ(port.wire(), "bwr\r" + header(0x80010000, quint32(c.size)) + frames(data) + "\x03\r");
    EXPECT_EQ(monitor.memoryAt(0x80010000, quint32(c.size)), data);
    EXPECT_EQ(QString::fromLocal8Bit(host.rawTerminal()), sendingLine(file, quint32(c.size)));
    EXPECT_EQ(host.fieldHistory[FieldState], QStringList({file, "Done."}));
    EXPECT_EQ(host.fieldHistory[FieldCounter], c.counters);
    EXPECT_EQ(host.progressPositions, c.progress);
    EXPECT_EQ(host.progressUpper, 1000);
    EXPECT_TRUE(host.messages.isEmpty()) << host.messages.join('|').toStdString();
    expectReleased();
    EXPECT_TRUE(unlocked(file));
}

// The bar counts thousandths. 2048 of 2049 bytes is about 999.5, shown as 999, then 1000 follows,
// and every run ends back at 0. An empty file sends no frame, so only the final 0 appears.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DownloadSizes,
    ::testing::Values(SizeCase{0, {}, {0}}, SizeCase{5, {"000005/000005"}, {1000, 0}},
                      SizeCase{2048, {"000800/000800"}, {1000, 0}},
                      SizeCase{2049, {"000800/000801", "000801/000801"}, {999, 1000, 0}}));

TEST_F(DownloadTest, AddressTextIsConvertedLeniently) {
    const QString file = writeFile("five.bin", "hello");
    // Leading spaces and 0x are skipped, and parsing stops at the first non-hex character. Text
    // with no digits gives 0, and nine hex digits saturate at 0xFFFFFFFF.
    const struct {
        QString text;
        quint32 address;
    } cases[] = {{"80010000", 0x80010000},
                 {"0x80010000", 0x80010000},
                 {"  8001zz", 0x8001},
                 {"zz", 0},
                 {"123456789", 0xFFFFFFFF}};
    for (const auto& c : cases) {
        port.writes.clear();
        EXPECT_EQ(download(file, c.text), TransferOutcome::Completed);
        // wire() holds only this run because writes were cleared. mid(4, 9) skips "bwr\r" to reach
        // the header.
        EXPECT_EQ(port.wire().mid(4, 9), header(c.address, 5)) << c.text.toStdString();
    }
}

TEST_F(DownloadTest, RefusedFrameStopsTheFramesButNotTheEnding) {
    const QByteArray data = pattern(3 * 2048);
    const QString file = writeFile("three.bin", data);
    // Frame 2 is answered "N", so frame 3 never goes out, yet 0x03 and CR still end the write. The
    // counter shows only frame 1's 000800 of 001800.
    monitor.refusedFrames = {2};

    EXPECT_EQ(download(file), TransferOutcome::Failed);

    EXPECT_EQ(monitor.frames, 2) << "no frame after the refused one";
    EXPECT_EQ(port.wire(),
              "bwr\r" + header(0x80010000, 3 * 2048) + frames(data.left(4096)) + "\x03\r");
    EXPECT_EQ(host.messages, QStringList{Refused});
    EXPECT_EQ(host.fieldHistory[FieldCounter], QStringList{"000800/001800"});
    EXPECT_EQ(host.fieldHistory[FieldState], QStringList({file, "Failed."}));
    EXPECT_EQ(host.progressPositions.last(), 0);
    expectReleased();
    EXPECT_TRUE(unlocked(file));
}

TEST_F(DownloadTest, NoPromptEndsTheConversationAndClosesTheFile) {
    const QString file = writeFile("five.bin", "hello");
    monitor.answerPrompts = false;

    EXPECT_EQ(download(file), TransferOutcome::Failed);

    // Without "binary", the link ends the write with 0x03 and CR alone and sends no header or
    // frame.
    EXPECT_EQ(port.wire(), "bwr\r\x03\r");
    EXPECT_EQ(host.messages, QStringList({NoPrompt, WriteTimeout}));
    EXPECT_TRUE(host.rawTerminal().isEmpty());
    EXPECT_FALSE(host.fields.contains(FieldState));
    EXPECT_TRUE(host.progressPositions.isEmpty());
    EXPECT_EQ(port.inBufferCount(), 0) << "the monitor's echo is discarded";
    expectReleased();
    EXPECT_TRUE(unlocked(file));
}

TEST_F(DownloadTest, MissingEndBinaryIsReportedAndTheLineEndStillSent) {
    const QString file = writeFile("five.bin", "hello");
    monitor.answerEnd = false;

    EXPECT_EQ(download(file), TransferOutcome::Failed);

    EXPECT_TRUE(port.wire().endsWith("\x03\r"));
    EXPECT_EQ(host.messages, QStringList{"No end binary!"});
    EXPECT_EQ(host.fields[FieldState], "Failed.");
    EXPECT_EQ(host.progressPositions.last(), 0);
    // The frame was accepted and stored, so memory holds the data even though the missing ending
    // fails the transfer.
    EXPECT_EQ(monitor.memoryAt(0x80010000, 5), "hello");
    expectReleased();
}

TEST_F(DownloadTest, StopDuringSecondOfFiveFramesLetsItFinishAndSendsNoThird) {
    const QByteArray data = pattern(5 * 2048);
    const QString file = writeFile("five-frames.bin", data);
    // Stop arrives while frame 2 awaits its answer. That frame is still answered and counted, then
    // the ending goes out with no third frame. The progress positions 200 and 400 are 1 and 2 of 5
    // frames.
    monitor.onFrame = [&](int frame) {
        if (frame == 2) link.stopTransfer();
    };

    EXPECT_EQ(download(file), TransferOutcome::Stopped);

    EXPECT_EQ(monitor.frames, 2);
    EXPECT_EQ(port.wire(),
              "bwr\r" + header(0x80010000, 5 * 2048) + frames(data.left(4096)) + "\x03\r");
    EXPECT_EQ(host.fieldHistory[FieldCounter], QStringList({"000800/002800", "001000/002800"}));
    EXPECT_EQ(host.progressPositions, QList<int>({200, 400, 0}));
    EXPECT_EQ(host.fields[FieldState], "Stopped.");
    EXPECT_EQ(QString::fromLocal8Bit(host.rawTerminal()),
              sendingLine(file, 5 * 2048) + "\r*** CURRENT FILE TRANSFER ABORTED ***\r");
    EXPECT_TRUE(host.messages.isEmpty());
    expectReleased();
}

TEST_F(DownloadTest, EarlierStopDoesNotCancelTheNextDownload) {
    // A Stop requested with no job running must not carry over into the next download.
    link.stopTransfer();
    EXPECT_EQ(download(writeFile("five.bin", "hello")), TransferOutcome::Completed);
}

TEST_F(DownloadTest, UnopenableFileSendsNothing) {
    const QString locked = writeFile("locked.bin", "hello");
    // An exclusive, non-blocking flock on a separate descriptor makes the download's open fail
    // with category 11.
    const int holder = ::open(QFile::encodeName(locked).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    QDir(dir.path()).mkdir("folder");

    // The category, then the system's reason; a folder that does not exist
    // is a bad path, not a missing file.
    const struct {
        QString file;
        unsigned category;
        QString reason;
    } cases[] = {{path("missing.bin"), 2, "(No such file or directory)"},
                 {path("folder"), 5, "(Is a directory)"},
                 {locked, 11, "(Resource temporarily unavailable)"},
                 {path("missing/five.bin"), 3, "(No such file or directory)"},
                 {locked + "/x", 3, "(Not a directory)"}};
    for (const auto& c : cases) {
        host.messages.clear();
        EXPECT_EQ(download(c.file), TransferOutcome::NotStarted);
        EXPECT_EQ(host.messages, QStringList{QStringLiteral("Can't open file %1, error = %2\n%3")
                                                 .arg(c.file)
                                                 .arg(c.category)
                                                 .arg(c.reason)});
        // The dialog runs exactly once per case, because download() resets the count.
        EXPECT_EQ(dialogRuns, 1);
        expectReleased();
    }
    ::close(holder);
    EXPECT_TRUE(port.writes.isEmpty());
    EXPECT_TRUE(host.rawTerminal().isEmpty());
    EXPECT_FALSE(host.fields.contains(FieldState));
}

TEST_F(DownloadTest, RefusedWhileAnotherTransferRuns) {
    // The other holder's busy flag makes the command refuse before its dialog, and the flag stays
    // set.
    const TransferHold running(link, TransferHold::Kind::Busy);
    EXPECT_EQ(download(writeFile("five.bin", "hello")), TransferOutcome::NotStarted);
    EXPECT_EQ(host.messages, QStringList{Busy});
    EXPECT_EQ(dialogRuns, 0);
    EXPECT_TRUE(port.writes.isEmpty());
    EXPECT_TRUE(link.isBusy()) << "the running transfer keeps its flag";
}

// A receive's capture has the line too: a download started beside it would
// put its frames in the middle of the block coming in.
TEST_F(DownloadTest, RefusedWhileAMemoryBlockIsCaptured) {
    link.setCapturing(true);
    EXPECT_EQ(download(writeFile("five.bin", "hello")), TransferOutcome::NotStarted);
    EXPECT_EQ(host.messages, QStringList{Busy});
    EXPECT_EQ(dialogRuns, 0);
    EXPECT_TRUE(port.writes.isEmpty());
    EXPECT_TRUE(link.isCapturing());
    link.setCapturing(false);
}

// The menu is served between two steps of the download, while it waits for
// the monitor: choosing the command again is refused at once, and the running
// download goes on.
TEST_F(DownloadTest, SecondCommandDuringADownloadIsRefusedAndTheFirstGoesOn) {
    const QByteArray data = pattern(3 * 2048);
    const QString file = writeFile("three.bin", data);
    // The monitor takes a while over each frame, so the download waits for
    // its answers.
    monitor.frameAnswerMs = 10;
    bool again = false;
    const auto receiveEvent = host.onPump;
    // Keeps the usual receive-event pump. Once, after frame 1 has arrived, it runs the command
    // again through runAtOnce, which requires it to end without waiting and without opening its
    // dialog.
    host.onPump = [&] {
        receiveEvent();
        if (monitor.frames != 1 || again) return;
        again = true;
        ASSERT_TRUE(link.jobRunning());
        int innerDialogs = 0;
        const auto outcome =
            runAtOnce(downloadDataFileCommand(link, [&]() -> std::optional<DownloadRequest> {
                ++innerDialogs;
                return std::nullopt;
            }));
        EXPECT_EQ(outcome, TransferOutcome::NotStarted);
        EXPECT_EQ(innerDialogs, 0);
        EXPECT_TRUE(link.isBusy());
    };

    EXPECT_EQ(download(file), TransferOutcome::Completed);
    EXPECT_TRUE(again);
    EXPECT_EQ(host.messages, QStringList{Busy});
    EXPECT_EQ(monitor.memoryAt(0x80010000, 3 * 2048), data);
    expectReleased();
}

TEST_F(DownloadTest, CancelledDialogReleasesTheFlags) {
    // An empty optional from the dialog stands for Cancel: nothing is sent and the flags come
    // back.
    const auto outcome = runJob(
        link, downloadDataFileCommand(link, [] { return std::optional<DownloadRequest>(); }));
    EXPECT_EQ(outcome, TransferOutcome::NotStarted);
    EXPECT_TRUE(port.writes.isEmpty());
    expectReleased();
}

TEST_F(DownloadTest, FileThatShrinksWhileSentEndsEarlyWithoutSpinning) {
    const QByteArray data = pattern(5 * 2048);
    const QString file = writeFile("shrinking.bin", data);
    // After frame 1 the file is cut to 3000 bytes. Frame 2 carries the remaining 952 bytes padded
    // with spaces, then the write ends early. 0xbb8 is 3000 and 0x2800 is 10240.
    monitor.onFrame = [&](int frame) {
        if (frame == 1) {
            ASSERT_TRUE(QFile::resize(file, 3000));
        }
    };

    EXPECT_EQ(download(file), TransferOutcome::Failed);

    EXPECT_EQ(monitor.frames, 2) << "the short remainder still goes, then nothing";
    EXPECT_EQ(port.wire(),
              "bwr\r" + header(0x80010000, 5 * 2048) + frames(data.left(3000)) + "\x03\r");
    EXPECT_EQ(host.fieldHistory[FieldCounter], QStringList({"000800/002800", "000bb8/002800"}));
    EXPECT_EQ(QString::fromLocal8Bit(host.rawTerminal()),
              sendingLine(file, 5 * 2048) + "File ended early: 000bb8/002800 bytes sent.\r");
    EXPECT_EQ(host.fields[FieldState], "Failed.");
    expectReleased();
    EXPECT_TRUE(unlocked(file));
}

TEST_F(DownloadTest, FileThatGrowsWhileSentSendsOnlyTheAnnouncedLength) {
    const QByteArray data = pattern(2049);
    const QString file = writeFile("growing.bin", data);
    // Only the 2049 bytes announced in the header go out, even though the file grows to 10000
    // after frame 1.
    monitor.onFrame = [&](int frame) {
        if (frame == 1) {
            ASSERT_TRUE(QFile::resize(file, 10000));
        }
    };
    EXPECT_EQ(download(file), TransferOutcome::Completed);
    EXPECT_EQ(port.wire(), "bwr\r" + header(0x80010000, 2049) + frames(data) + "\x03\r");
}

TEST_F(DownloadTest, FileOfFourGibibytesIsRefusedBeforeAnythingIsSent) {
    const QString file = path("huge.bin");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A sparse file of exactly 2^32 bytes, one more than a 32-bit length holds, must be
        // refused before any write.
        ASSERT_TRUE(f.resize(0x100000000LL)) << "sparse files needed for this test";
    }
    EXPECT_EQ(download(file), TransferOutcome::NotStarted);
    ASSERT_EQ(host.messages.size(), 1);
    EXPECT_TRUE(host.messages[0].contains("too large")) << host.messages[0].toStdString();
    EXPECT_TRUE(port.writes.isEmpty());
    expectReleased();
    EXPECT_TRUE(unlocked(file));
}

// The auto files call the core directly, under their own flags.
TEST_F(DownloadTest, CoreLeavesTheCallersFlagsAlone) {
    // downloadDataFile is called with a numeric address. The test's line hold, busy flag and
    // display flag stay as they were, while the pending abort is cleared instead of stopping this
    // run.
    const ReceiveEventsOff lineHeld(link);
    const TransferHold running(link, TransferHold::Kind::Busy);
    const TransferHold quiet(link, TransferHold::Kind::Display);
    link.requestAbort();
    EXPECT_EQ(runJob(link, downloadDataFile(link, writeFile("five.bin", "hello"), 0x1000)),
              TransferOutcome::Completed);
    EXPECT_EQ(monitor.memoryAt(0x1000, 5), "hello");
    EXPECT_TRUE(link.isBusy());
    EXPECT_TRUE(link.displaySuppressed());
    EXPECT_FALSE(link.isAborting()) << "a stale Stop is cleared at the start";
    EXPECT_TRUE(link.lineHeld());
}

} // namespace
