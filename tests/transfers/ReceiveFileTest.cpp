/*
 * Tests the receive path, which reads a memory block from the monitor into a file, against the
 * scripted monitor, test port and hand-driven clock of TransferFixture. Each test starts a receive
 * through receiveDataFileCommand, whose dialog callback supplies file, address and length. settle
 * then advances the clock and pumps messages, so the monitor's bytes reach the ReceiveCapture.
 * Results are read from the wire, the monitor's recorded headers, host messages and fields, the
 * list the finish callback fills, and the folder's contents. The later tests cover FILE.partial
 * and the temporary file: an unfinished receive leaves FILE as it was, and planted links are never
 * followed.
 */
#include "ReceiveFile.h"
#include "FileModes.h"
#include "RunJob.h"
#include "TransferFixture.h"

#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// These texts are compared verbatim with host messages, so any change to the wording in the
// product must be made here too.
const QString NoBinaryRead = QStringLiteral("Failed to start a binary-read conversation.");
const QString Busy = QStringLiteral(
    "A file upload is currently in progress.\nPlease try again once it has completed.");
// The header the monitor is expected to get for the default address and length; tests compare it
// with both the wire and monitor.headers.
const QByteArray Request800 = QByteArray::fromHex("018001000000000800");

class ReceiveTest : public TransferFixture {
protected:
    ReceiveTest() {
        // Every finish is appended with its byte count, so tests can check the capture ended
        // exactly once and how.
        capture.onFinished = [this](TransferOutcome outcome, quint32 received) {
            finished.append({outcome, received});
        };
    }

    // The default length "800" is hex, 0x800 = 2048 bytes, the size of the block most tests fill.
    ReceiveStart receive(const QString& file, const QString& address = "80010000",
                         const QString& length = "800") {
        return runJob(link,
                      receiveDataFileCommand(link, capture, [&]() -> std::optional<ReceiveRequest> {
                          ++dialogRuns;
                          // The dialog runs while the link is already marked busy, so no download
                          // can slip in while the user chooses a file.
                          EXPECT_TRUE(link.isBusy()) << "no download may start in the middle";
                          return ReceiveRequest{file, address, length};
                      }));
    }

    // Lets the bytes due within `ms` arrive and reach the receive path.
    void settle(qint64 ms = 0) {
        // Advancing the clock first makes the monitor's timed bytes due; pumping then hands them
        // to the capture. With ms 0, only bytes already delivered are pumped.
        clock.advanceMs(ms);
        host.pumpMessages();
    }

    void expectClosed(const QString& file) {
        EXPECT_FALSE(capture.active());
        EXPECT_FALSE(link.isCapturing());
        EXPECT_FALSE(link.isBusy());
        // Besides capture and link state, the target must have no lock left on it.
        EXPECT_TRUE(unlocked(file));
    }

    ReceiveCapture capture{link};
    QList<std::pair<TransferOutcome, quint32>> finished;
    int dialogRuns = 0;
};

// The block holds zero bytes; the monitor still has the tail of its prompt
// line on its way when the header starts, and sends its next prompt after the
// block. Only the block lands in the file.
TEST_F(ReceiveTest, CapturesExactlyTheRequestedBlock) {
    QByteArray block = pattern(0x800);
    block[0] = '\0';
    block[0x7ff] = '\0';
    monitor.fill(0x80010000, block);
    // The tail of the prompt line is still on its way when the header starts; it must be shown and
    // not written, and it arrives in pieces of at most 300 bytes.
    monitor.strayAfterPrompt = "\r\n>>";
    monitor.readChunk = 300;
    const QString file = path("block.bin");

    EXPECT_EQ(receive(file), ReceiveStart::Capturing);
    // The order on the wire is the line end, the command, the header, then a line end.
    EXPECT_EQ(port.wire(), "\rbrd\r" + Request800 + "\r");
    EXPECT_EQ(monitor.headers, QList<QByteArray>{Request800});
    EXPECT_EQ(host.fieldHistory[FieldTask], QStringList{"Recv: 80010000 800"});
    EXPECT_TRUE(capture.active());
    EXPECT_TRUE(finished.isEmpty());

    settle(1000);

    EXPECT_EQ(readFile(file), block);
    EXPECT_EQ(finished,
              (QList<std::pair<TransferOutcome, quint32>>{{TransferOutcome::Completed, 0x800}}));
    EXPECT_EQ(host.fields[FieldTask], "Received 2048 bytes.");
    expectClosed(file);
    QByteArray shown = block;
    // Zero bytes are taken out before the search, so the check is about the block's printable
    // bytes reaching the terminal.
    shown.replace('\0', QByteArray());
    EXPECT_FALSE(host.rawTerminal().contains(shown)) << "captured bytes are data, not shown";
    EXPECT_FALSE(QFileInfo::exists(file + ".partial"));
    EXPECT_TRUE(host.rawTerminal().endsWith("\r\n>>")) << "what follows is shown, not written";
    EXPECT_TRUE(host.messages.isEmpty());
}

TEST_F(ReceiveTest, ZeroLengthFinishesAtOnceWithAnEmptyFile) {
    const QString file = writeFile("old.bin", "previous contents");
    // The length "zz" gives a zero-length request: the header is still sent, the receive finishes
    // at once, and the existing file is left empty.
    EXPECT_EQ(receive(file, "80010000", "zz"), ReceiveStart::Capturing);
    EXPECT_EQ(port.wire(), "\rbrd\r" + QByteArray::fromHex("018001000000000000") + "\r");
    EXPECT_EQ(finished,
              (QList<std::pair<TransferOutcome, quint32>>{{TransferOutcome::Completed, 0}}));
    EXPECT_EQ(host.fields[FieldTask], "Received 0 bytes.");
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(readFile(file), QByteArray());
    expectClosed(file);
}

TEST_F(ReceiveTest, StopReceivingEndsTheCaptureWithWhatArrived) {
    const QByteArray block = pattern(0x800);
    monitor.fill(0x80010000, block);
    // The monitor sends only the first 0x400 bytes, so the capture stays active and waits.
    monitor.readBytesSent = 0x400;
    const QString file = path("half.bin");

    ASSERT_EQ(receive(file), ReceiveStart::Capturing);
    settle(1000);
    EXPECT_TRUE(capture.active());
    EXPECT_EQ(capture.received(), 0x400u);
    // Counted in decimal, like the line that ends the capture.
    EXPECT_EQ(host.fields[FieldTask], "Receiving: 1024 bytes");

    stopReceiving(capture);
    // What arrived is kept beside the file, which a stopped receive leaves
    // as it was (here: not there).
    const QString partial = file + ".partial";
    EXPECT_EQ(readFile(partial), block.left(0x400));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(host.fields[FieldTask],
              "Receive stopped: 1024 of 2048 bytes. Kept in half.bin.partial.");
    EXPECT_EQ(finished,
              (QList<std::pair<TransferOutcome, quint32>>{{TransferOutcome::Stopped, 0x400}}));
    expectClosed(partial);

    const QStringList fieldsBefore = host.fieldHistory[FieldTask];
    // Repeating the stop must add no field text and no second finish.
    stopReceiving(capture);
    EXPECT_EQ(host.fieldHistory[FieldTask], fieldsBefore) << "a second Stop does nothing";
    EXPECT_EQ(finished.size(), 1);

    // Bytes arriving after the stop are shown, not written.
    port.deliver("late");
    settle();
    EXPECT_EQ(readFile(partial), block.left(0x400));
    EXPECT_TRUE(host.rawTerminal().endsWith("late"));
}

TEST_F(ReceiveTest, NoPromptLeavesTheFileAsItWas) {
    // The monitor gives no prompt, so no header is sent and the existing file keeps its contents.
    monitor.answerPrompts = false;
    const QString file = writeFile("target.bin", "previous contents");

    EXPECT_EQ(receive(file), ReceiveStart::NoPrompt);

    EXPECT_EQ(port.wire(), "\rbrd\r\n");
    EXPECT_EQ(host.messages, QStringList{NoBinaryRead});
    EXPECT_EQ(readFile(file), "previous contents");
    EXPECT_FALSE(QFileInfo::exists(file + ".partial")) << "nothing arrived, nothing is kept";
    EXPECT_TRUE(finished.isEmpty());
    expectClosed(file);
}

TEST_F(ReceiveTest, RefusedWhileATransferOrACaptureRuns) {
    {
        // The hold marks the link busy like a running transfer; its scope ends before the message
        // check, so the hold has been released by then.
        const TransferHold running(link, TransferHold::Kind::Busy);
        EXPECT_EQ(receive(path("a.bin")), ReceiveStart::Refused);
        EXPECT_TRUE(link.isBusy()) << "the running transfer keeps its flag";
    }
    EXPECT_EQ(host.messages, QStringList{Busy});
    EXPECT_TRUE(port.writes.isEmpty());

    // With nothing sent, b.bin's capture stays open, and the receive for c.bin meets a running
    // capture.
    monitor.readBytesSent = 0;
    ASSERT_EQ(receive(path("b.bin")), ReceiveStart::Capturing);
    port.writes.clear();
    EXPECT_EQ(receive(path("c.bin")), ReceiveStart::Refused);
    EXPECT_EQ(host.messages, QStringList({Busy, Busy}));
    EXPECT_TRUE(port.writes.isEmpty());
    // Only b.bin's receive asked for a file; refused receives never ran the dialog and never
    // created their files.
    EXPECT_EQ(dialogRuns, 1);
    EXPECT_FALSE(QFileInfo::exists(path("a.bin")));
    EXPECT_FALSE(QFileInfo::exists(path("c.bin")));
}

TEST_F(ReceiveTest, CancelSendsOnlyTheLineEnd) {
    // This starts true, so the check passes only if the dialog ran and saw the display not
    // suppressed.
    bool suppressedInDialog = true;
    const auto start = runJob(link, receiveDataFileCommand(link, capture, [&] {
                                  suppressedInDialog = link.displaySuppressed();
                                  return std::optional<ReceiveRequest>();
                              }));
    EXPECT_EQ(start, ReceiveStart::Cancelled);
    // A cancelled dialog sends only "\r", with no command.
    EXPECT_EQ(port.wire(), "\r");
    EXPECT_FALSE(suppressedInDialog) << "the monitor's answers are to be seen";
    EXPECT_FALSE(link.isBusy());
    EXPECT_FALSE(host.fields.contains(FieldTask));
}

TEST_F(ReceiveTest, TargetThatCannotBeCreated) {
    const QString unwritable = path("read-only");
    ASSERT_TRUE(QDir(dir.path()).mkdir("read-only"));
    // A 0555 folder allows no new files inside it, so the first case fails with a permission
    // error.
    ASSERT_EQ(::chmod(QFile::encodeName(unwritable).constData(), 0555), 0);
    // The category, then the system's reason; a folder that does not exist
    // is a bad path, not a missing file.
    const struct {
        QString file;
        unsigned category;
        QString reason;
    } cases[] = {{unwritable + "/kestrel-received.bin", 5, "(Permission denied)"},
                 {path("missing/received.bin"), 3, "(No such file or directory)"},
                 {dir.path(), 5, "(Is a directory)"}};
    const FileModesBindEveryone modesBind;
    ASSERT_TRUE(modesBind.ok());
    for (const auto& c : cases) {
        // Messages and writes are cleared for each case, so each case's message and wire are
        // checked alone.
        host.messages.clear();
        port.writes.clear();
        EXPECT_EQ(receive(c.file), ReceiveStart::CannotOpen);
        EXPECT_EQ(host.messages, QStringList{QStringLiteral("Can't open file %1, error = %2\n%3")
                                                 .arg(c.file)
                                                 .arg(c.category)
                                                 .arg(c.reason)});
        // Only the line end goes out; no command or header is sent for a target that cannot be
        // opened.
        EXPECT_EQ(port.wire(), "\r") << "nothing more is sent";
        EXPECT_FALSE(capture.active());
    }
    EXPECT_FALSE(host.fields.contains(FieldTask));
}

TEST_F(ReceiveTest, TargetLockedByAnotherProgram) {
    const QString file = writeFile("held.bin", "theirs");
    const int holder = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    // An exclusive lock taken through a separate descriptor makes the receive's own lock fail.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(receive(file), ReceiveStart::CannotOpen);
    EXPECT_EQ(host.messages,
              QStringList{QStringLiteral(
                              "Can't open file %1, error = 11\n(Resource temporarily unavailable)")
                              .arg(file)});
    // The contents are checked because a held file must not be emptied.
    EXPECT_EQ(readFile(file), "theirs") << "a held file is not emptied";
    ::close(holder);
}

TEST_F(ReceiveTest, WriteErrorEndsTheCaptureWithAMessage) {
    // Every write to /dev/full fails, so the capture's first write of the block fails.
    if (!QFileInfo::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
    monitor.fill(0x80010000, "abc");
    ASSERT_EQ(receive("/dev/full", "80010000", "3"), ReceiveStart::Capturing);
    settle(1000);

    ASSERT_EQ(host.messages.size(), 1);
    EXPECT_TRUE(host.messages[0].startsWith("Can't write file /dev/full"))
        << host.messages[0].toStdString();
    // "0 of 3" shows that bytes which could not be written are not counted as received.
    EXPECT_EQ(host.fields[FieldTask], "Receive failed: 0 of 3 bytes.");
    EXPECT_EQ(finished, (QList<std::pair<TransferOutcome, quint32>>{{TransferOutcome::Failed, 0}}));
    expectClosed("/dev/full");
    EXPECT_FALSE(host.rawTerminal().contains("abc")) << "received bytes are data, not shown";
}

TEST_F(ReceiveTest, NewFileFollowsTheUmask) {
    // The mask is set only around the start, because a zero-length receive creates and finishes
    // the file there: 0666 masked by 027 gives the 0640 checked below.
    const mode_t saved = ::umask(027);
    const auto start = receive(path("masked.bin"), "0", "0");
    ::umask(saved);
    ASSERT_EQ(start, ReceiveStart::Capturing);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path("masked.bin")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// --- the temporary file beside FILE ------------------------------------------

// Everything in the test's folder, broken links included: a receive leaves
// no temporary file behind.
std::string entries(const QTemporaryDir& dir) {
    // Hidden and system entries and broken links are included and sorted by name, so an exact
    // string such as "t.bin t.bin.partial" also shows that no temporary file is left.
    return QDir(dir.path())
        .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                   QDir::Name)
        .join(' ')
        .toStdString();
}

// A disk that fills up at `bytes`, while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
        // test process.
        savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit changes; the hard limit is kept so the saved limit can be restored.
        const rlimit limit{bytes, saved_.rlim_max};
        // A size of 0 sets no limit and counts as ok, so cases with room on the disk run
        // unchanged.
        ok_ = bytes == 0 || ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, savedSignal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*savedSignal_)(int) = SIG_DFL;
    bool ok_ = false;
};

// A receive that does not finish leaves an existing FILE as it was, whatever
// ended it; what did arrive is in FILE.partial, and nothing else is left.
struct UnfinishedCase {
    const char* name;
    qint64 bytesSent;    // of the 0x800-byte block; -1: all of it
    bool prompted;       // the monitor starts the binary read
    rlim_t diskFillsAt;  // 0: the disk has room
    bool stop;           // Stop Receiving once the bytes are in
    bool earlierPartial; // FILE.partial of an earlier receive is there
    qsizetype keptBytes; // what FILE.partial holds afterwards (0: not there)
    friend void PrintTo(const UnfinishedCase& c, std::ostream* os) { *os << c.name; }
};

class UnfinishedReceive : public ReceiveTest,
                          public ::testing::WithParamInterface<UnfinishedCase> {};

TEST_P(UnfinishedReceive, LeavesTheExistingFileAsItWas) {
    const UnfinishedCase& c = GetParam();
    const QByteArray block = pattern(0x800);
    monitor.fill(0x80010000, block);
    monitor.readBytesSent = c.bytesSent;
    monitor.answerPrompts = c.prompted;
    const QString file = writeFile("t.bin", "previous contents");
    const QString partial = file + ".partial";
    const QByteArray earlier = "an earlier receive's bytes";
    // The earlier FILE.partial is written before the receive, to see whether the receive replaces
    // it or leaves it alone.
    if (c.earlierPartial) writeFile("t.bin.partial", earlier);

    {
        // The limit covers only the start and the arrival of the data; the Stop that follows runs
        // without it.
        const FileSizeLimit disk(c.diskFillsAt);
        ASSERT_TRUE(disk.ok());
        EXPECT_EQ(receive(file), c.prompted ? ReceiveStart::Capturing : ReceiveStart::NoPrompt);
        settle(1000);
    }
    if (c.stop) stopReceiving(capture);

    EXPECT_FALSE(capture.active());
    EXPECT_EQ(readFile(file), "previous contents");
    EXPECT_TRUE(unlocked(file));
    // The expected listing always has t.bin; t.bin.partial is added when bytes were kept or an
    // earlier partial file stays.
    std::string left = "t.bin";
    if (c.keptBytes > 0) {
        EXPECT_EQ(readFile(partial), block.left(c.keptBytes));
        left += " t.bin.partial";
    } else if (c.earlierPartial) {
        EXPECT_EQ(readFile(partial), earlier) << "a receive that got nothing keeps nothing";
        left += " t.bin.partial";
    }
    EXPECT_EQ(entries(dir), left);
    if (c.diskFillsAt > 0) {
        ASSERT_EQ(host.messages.size(), 1);
        // The failed write is reported against FILE.partial, the file the arriving bytes go into.
        EXPECT_TRUE(host.messages[0].startsWith("Can't write file " + partial + ": "))
            << host.messages[0].toStdString();
    }
}

// In DiskFillsHalfway, a 0x400-byte limit lets the first 1024 bytes be written; NoBinaryRead gets
// no prompt, so the earlier partial file is all that remains.
INSTANTIATE_TEST_SUITE_P(
    Receive, UnfinishedReceive,
    ::testing::Values(
        UnfinishedCase{"StoppedHalfway", 0x400, true, 0, true, false, 0x400},
        UnfinishedCase{"StoppedOverAnEarlierPartial", 0x400, true, 0, true, true, 0x400},
        UnfinishedCase{"StoppedBeforeAnyByte", 0, true, 0, true, false, 0},
        UnfinishedCase{"NothingArrivedOverAnEarlierPartial", 0, true, 0, true, true, 0},
        UnfinishedCase{"NoBinaryRead", -1, false, 0, false, true, 0},
        UnfinishedCase{"DiskFillsHalfway", -1, true, 0x400, false, false, 0x400}),
    [](const auto& info) { return std::string(info.param.name); });

// The window closing in the middle of a receive keeps what arrived as Stop
// does.
TEST_F(ReceiveTest, CaptureEndingMidwayKeepsWhatArrived) {
    const QByteArray block = pattern(0x800);
    monitor.fill(0x80010000, block);
    monitor.readBytesSent = 0x400;
    const QString file = writeFile("t.bin", "previous contents");
    {
        // This capture is destroyed at the end of the scope while still capturing, and its
        // destruction must keep the 0x400 bytes as Stop does.
        ReceiveCapture closing(link);
        ASSERT_EQ(
            runJob(link, receiveDataFileCommand(link, closing,
                                                [&] {
                                                    return std::optional<ReceiveRequest>(
                                                        ReceiveRequest{file, "80010000", "800"});
                                                })),
            ReceiveStart::Capturing);
        settle(1000);
        ASSERT_EQ(closing.received(), 0x400u);
    }
    EXPECT_EQ(readFile(file), "previous contents");
    EXPECT_EQ(readFile(file + ".partial"), block.left(0x400));
    EXPECT_EQ(entries(dir), "t.bin t.bin.partial");
}

// A whole block replaces FILE, which keeps its mode.
TEST_F(ReceiveTest, ReplacedFileKeepsItsMode) {
    const QByteArray block = pattern(0x800);
    monitor.fill(0x80010000, block);
    const QString file = writeFile("t.bin", "previous contents");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0604), 0);
    // A new file under umask 077 would get at most 0600, so finding 0604 afterwards shows the mode
    // came from the old file.
    const mode_t saved = ::umask(077);
    const auto start = receive(file);
    settle(1000);
    ::umask(saved);
    ASSERT_EQ(start, ReceiveStart::Capturing);
    EXPECT_EQ(readFile(file), block);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
    // lstat does not follow links, so this checks that FILE itself is a regular file and not a
    // link.
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(entries(dir), "t.bin");
}

// Links planted where the receive writes, at FILE.partial and at the name of
// its temporary file (FILE. and a random suffix), are never followed: the
// file a link names stays as it was, or is not made, and FILE gets the whole
// block or stays as it was. THEIRS is the link's target.
struct PlantedCase {
    const char* name;
    const char* at;
    bool theirsExists;
    bool stopHalfway;
    friend void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }
};

class PlantedLink : public ReceiveTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedLink, IsNeverFollowed) {
    const PlantedCase& c = GetParam();
    const QByteArray block = pattern(0x800);
    monitor.fill(0x80010000, block);
    if (c.stopHalfway) monitor.readBytesSent = 0x400;
    QTemporaryDir elsewhere;
    // The target lives in another temporary folder, so it stays out of the test folder's listing.
    const QString theirs = elsewhere.filePath("theirs");
    if (c.theirsExists) {
        QFile f(theirs);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("their contents");
    }
    // The link is made at the name under test and may dangle when no target file exists.
    ASSERT_TRUE(QFile::link(theirs, path(c.at)));
    const QString file = writeFile("t.bin", "previous contents");
    // The first name drawn is the one the link took.
    int drawn = 0;
    capture.temporarySuffix = [&] {
        // The first suffix drawn is always "AAAAAA" and later ones are "B2", "B3" and so on, so a
        // link planted at t.bin.AAAAAA collides with the first name.
        return ++drawn == 1 ? QStringLiteral("AAAAAA") : QStringLiteral("B%1").arg(drawn);
    };

    ASSERT_EQ(receive(file), ReceiveStart::Capturing);
    settle(1000);
    if (c.stopHalfway) stopReceiving(capture);

    if (c.theirsExists)
        EXPECT_EQ(readFile(theirs), "their contents");
    else
        EXPECT_FALSE(QFileInfo::exists(theirs)) << "nothing is made through the link";
    EXPECT_FALSE(QFileInfo(file).isSymLink());
    const QString partial = file + ".partial";
    if (c.stopHalfway) {
        EXPECT_EQ(readFile(file), "previous contents");
        EXPECT_FALSE(QFileInfo(partial).isSymLink()) << "the link is replaced, not written";
        EXPECT_EQ(readFile(partial), block.left(0x400));
    } else {
        EXPECT_EQ(readFile(file), block);
    }
    // A link at the temporary name makes the receive draw a second name; in every other case one
    // draw is enough.
    EXPECT_EQ(drawn, QByteArray(c.at).endsWith("AAAAAA") ? 2 : 1);
    EXPECT_TRUE(host.messages.isEmpty()) << host.messages.join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Receive, PlantedLink,
    ::testing::Values(PlantedCase{"AtThePartialFileCompleted", "t.bin.partial", true, false},
                      PlantedCase{"AtThePartialFileStopped", "t.bin.partial", true, true},
                      PlantedCase{"DanglingAtThePartialFile", "t.bin.partial", false, true},
                      PlantedCase{"AtTheTemporaryName", "t.bin.AAAAAA", true, false},
                      PlantedCase{"DanglingAtTheTemporaryName", "t.bin.AAAAAA", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
