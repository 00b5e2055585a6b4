/*
 * Drives AutoRunner over auto files written into a lower-case temporary folder, and checks what
 * reaches the fake serial port, the terminal and the host's fields. Each run goes through runJob
 * on the fixture's link under a TransferHold, so the tests can check that the link is held on
 * every write and released afterwards. The LineEnds cases fix how file bytes become lines. The
 * other tests cover local commands, Stop, send and read failures, and the Auto and Auto-Again
 * commands with their file chooser and their refusal while busy.
 */
#include "AutoFile.h"
#include "AutomationFixture.h"
#include "FileAccess.h"
#include "MonitorLink.h"
#include "RunJob.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Task field text for a run that reaches the end of its file with no failed transfer;
// ReadErrorEndsTheRunAndClosesTheFile shows that a read error also ends with it.
const QString Completed = QStringLiteral("Auto file completed.");
// Shown to the host when Auto or Auto-Again is asked for while another transfer holds the link;
// RefusedWhileBusy expects it twice.
const QString Busy = QStringLiteral(
    "A file upload is currently in progress.\nPlease try again once it has completed.");
// Appended to the terminal as a single piece when Stop ends a run, including a Stop during a local
// sleep.
const QByteArray Aborted = "\r*** CURRENT FILE TRANSFER ABORTED ***\r";

// Adds an AutoRunner on the shared link; run writes the contents to test.sio and runs that file to
// its end.
class AutoRun : public LinkFixture {
protected:
    AutoRunResult run(const QByteArray& contents) {
        // The hold is built here and handed to runAutoFile, so each test sees the link held for
        // the run and can check it is released once runJob returns.
        return runJob(link,
                      runner.runAutoFile(dir.write("test.sio", contents), TransferHold(link)));
    }
    // The terminal pieces after the three that announce the run.
    QList<QByteArray> afterStart() const { return host.appended.mid(3); }

    // Built from link, which works because LinkFixture's members, as the base, are constructed
    // first.
    AutoRunner runner{link};
};

// One LineEnds case: file is the auto file's bytes and writes is the exact list of port writes,
// with each line and each carriage return a separate write.
struct WireCase {
    const char* name;
    QByteArray file;
    QList<QByteArray> writes;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const WireCase& c, std::ostream* os) {
    *os << c.name;
}

class LineEnds : public AutoRun, public ::testing::WithParamInterface<WireCase> {};

// The responder runs on each port write, so heldOnEveryWrite turns false if even one write goes
// out without the link busy, the display suppressed and the line held.
TEST_P(LineEnds, SendEachFinishedLineThenACarriageReturn) {
    bool heldOnEveryWrite = true;
    port.responder = [&](const QByteArray&) { heldOnEveryWrite = heldOnEveryWrite && held(); };
    const AutoRunResult result = run(GetParam().file);
    EXPECT_EQ(port.writes, GetParam().writes);
    EXPECT_TRUE(heldOnEveryWrite);
    EXPECT_EQ(result.end, AutoRunResult::End::Completed);
    EXPECT_EQ(host.fields[FieldTask], Completed);
    expectReleased();
}

// Each of \r, \n and Ctrl-Z ends a line, so "\r\n" ends a line and then an empty one, and empty
// lines send nothing. Text with no end, or after the last Ctrl-Z, is never sent. Lines are
// lower-cased, tabs become blanks, runs of blanks shrink to one and trailing blanks go. A 0x
// prefix is dropped only when written in lower case, so "0X10" is lower-cased but keeps its
// prefix. Zero bytes are removed before the line is judged blank.
INSTANTIATE_TEST_SUITE_P(
    Files, LineEnds,
    ::testing::Values(
        WireCase{"CrLfEndsALineAndAnEmptyOne", "dir\r\n", {"dir", "\r"}},
        WireCase{"LastLineWithoutEndIgnored", "dir", {}},
        WireCase{"EachEndCounts", "one\ntwo\rthree\r\n", {"one", "\r", "two", "\r", "three", "\r"}},
        WireCase{"CtrlZEndsALineAndReadingGoesOn",
                 "dir\x1a"
                 "echo 1\x1a",
                 {"dir", "\r", "echo 1", "\r"}},
        WireCase{"TextAfterTheLastCtrlZIgnored", "dir\x1atail", {"dir", "\r"}},
        WireCase{"OnlyLineEnds", "\r\n\n\x1a\r", {}},
        WireCase{"CapitalsTabsAndTrailingBlanks", "DIR\tA  \n", {"dir a", "\r"}},
        WireCase{
            "PrefixDroppedOnlyInLowerCase", "mem 0x80010000 0X10\n", {"mem 80010000 0x10", "\r"}},
        WireCase{"LocalxIsAConsoleLine", "localx foo\n", {"localx foo", "\r"}},
        WireCase{"ZeroBytesDropped", QByteArrayLiteral("a\0b\0\n"), {"ab", "\r"}},
        WireCase{"LineOfZeroBytesSendsNothing", QByteArrayLiteral("\0\0\n"), {}},
        WireCase{"BlankLineSendsNothing", " \t \n", {}},
        WireCase{"LineAcrossReadChunks",
                 QByteArray(5000, 'a') + "\nb\n",
                 {QByteArray(5000, 'a'), "\r", "b", "\r"}}),
    [](const auto& info) { return info.param.name; });

// The terminal gets three pieces announcing the run with its path. The task field starts empty and
// then shows each normalised line, local ones included, before Completed; blank lines leave no
// entry.
TEST_F(AutoRun, AnnouncesTheRunAndShowsEachNormalisedLine) {
    const QString path = dir.write("show.sio", "  \t \nDIR   X\n\nlocal  HELP\n");
    runJob(link, runner.runAutoFile(path, TransferHold(link)));
    EXPECT_EQ(host.appended.mid(0, 3),
              (QList<QByteArray>{"Starting auto-execution : ", path.toLocal8Bit(), "\r\n"}));
    EXPECT_EQ(host.fieldHistory[FieldTask], (QStringList{"", "dir x", "local help", Completed}));
}

TEST_F(AutoRun, LocalLinesRunInOrderWithConsoleLinesBetween) {
    // Local lines run in place between console lines, and an unknown local keyword is reported
    // without ending the run.
    port.responder = [&](const QByteArray& w) {
        // The console line is sent only after the sleep before it is over.
        if (w == "after") {
            EXPECT_EQ(host.sleeps, QList<int>{2000});
        }
    };
    const AutoRunResult result =
        run("LOCAL ECHO Hello World\nlocal sleep 2\nafter\nlocal bogus\nlocal quit\nlast\n");
    // echo and sleep write only to the terminal, never to the port, and "local sleep 2" is
    // recorded as a 2000 ms wait.
    EXPECT_EQ(afterStart(),
              (QList<QByteArray>{"hello world", "\r", "Going to sleep for ", "2", " seconds...",
                                 "done.\r", "bogus", " - **** NOT A VALID LOCAL COMMAND ****\r"}));
    // "quit" ends the program once the run has unwound; the file goes on.
    EXPECT_EQ(host.quitRequests, 1);
    // Only the two console lines reach the port; no local line is written out.
    EXPECT_EQ(port.writes, (QList<QByteArray>{"after", "\r", "last", "\r"}));
    EXPECT_EQ(result.end, AutoRunResult::End::Completed);
    EXPECT_EQ(result.failedTransfers, 0);
}

// A run whose download failed goes on to its end but is not called completed.
TEST_F(AutoRun, ARunWithAFailedTransferSaysSo) {
    // The download names a file that does not exist, so its transfer fails, yet "last" is still
    // sent. The run ends Completed, failedTransfers counts the failure, and the task field reads
    // Failed.
    const AutoRunResult result = run("local dload /nonexistent/data.bin 80010000\rlast\r");
    EXPECT_EQ(result.end, AutoRunResult::End::Completed);
    EXPECT_EQ(result.failedTransfers, 1);
    EXPECT_EQ(port.writes.last(), "\r");
    EXPECT_EQ(host.fields[FieldTask], "Failed.");
    expectReleased();
}

TEST_F(AutoRun, StopEndsTheRunBeforeTheNextByte) {
    // onPump fires while the run waits; the isAborting guard makes sure Stop is issued only once.
    host.onPump = [&] {
        if (!link.isAborting()) link.stopTransfer();
    };
    // This Stop is requested before the run starts. The runner must clear it, because the first
    // line is still expected to go out before the Stop from onPump takes effect.
    link.requestAbort(); // a Stop left over from before is forgotten
    const AutoRunResult result = run("one\rtwo\r");
    // Only "one" and its carriage return go out: the Stop lands after them and the run ends before
    // "two" is sent.
    EXPECT_EQ(port.writes, (QList<QByteArray>{"one", "\r"}));
    EXPECT_EQ(afterStart(), QList<QByteArray>{Aborted});
    EXPECT_EQ(result.end, AutoRunResult::End::Stopped);
    EXPECT_EQ(host.fields[FieldTask], "Stopped.");
    expectReleased();
}

TEST_F(AutoRun, StopDuringASleepEndsItAndTheRun) {
    // The sleep lets nothing through but Stop, which ends it at once: no
    // line after it goes out.
    host.onPump = [&] {
        // Stop is issued only once a sleep has begun, so it cuts that sleep short, as the clock
        // check below shows.
        if (!host.sleeps.isEmpty() && !link.isAborting()) link.stopTransfer();
    };
    const qint64 start = clock.nowMs();
    const AutoRunResult result = run("local sleep 5\rabc\rdef\r");
    EXPECT_EQ(host.sleeps, QList<int>{5000});
    // Had the sleep run out, the fake clock would have advanced by the full 5000 ms.
    EXPECT_LT(clock.nowMs() - start, 5000);
    EXPECT_TRUE(port.writes.isEmpty());
    // The abort banner comes between the sleep's announcement and its "done." piece.
    EXPECT_EQ(afterStart(),
              (QList<QByteArray>{"Going to sleep for ", "5", " seconds...", Aborted, "done.\r"}));
    EXPECT_EQ(result.end, AutoRunResult::End::Stopped);
    expectReleased();
}

TEST_F(AutoRun, SendFailureIsReportedOnceForTheWholeRun) {
    // Every write fails, yet the host is shown the error only once across all three lines.
    port.failOutput = true;
    run("one\ntwo\nthree\n");
    EXPECT_EQ(host.messages, QStringList{"Could not send data to comms port!"});
    expectReleased();
}

TEST_F(AutoRun, ReadErrorEndsTheRunAndClosesTheFile) {
    // The file is 4101 bytes. The test expects the first read to yield all 1024 "dir" lines, and
    // "late" to be cut off by the failing second read.
    const QString path = dir.write("long.sio", QByteArray("dir\n").repeated(1024) + "late\n");
    int reads = 0;
    // Keeps the real reader so that the replacement can pass the first call through and return -1
    // on every later one.
    auto realRead = runner.readChunk;
    runner.readChunk = [&](ExclusiveFile& file, char* buffer, qint64 size) -> qint64 {
        return ++reads == 1 ? realRead(file, buffer, size) : -1;
    };
    const AutoRunResult result = runJob(link, runner.runAutoFile(path, TransferHold(link)));
    EXPECT_EQ(result.end, AutoRunResult::End::ReadError);
    EXPECT_EQ(port.writes.size(), 2 * 1024);
    EXPECT_FALSE(port.wire().contains("late"));
    EXPECT_EQ(afterStart(),
              QList<QByteArray>{"\r*** AUTO FILE READ ERROR - AUTO-EXECUTION ENDED ***\r"});
    // The task field still reads Completed after a read error; only result.end tells this case
    // apart.
    EXPECT_EQ(host.fields[FieldTask], Completed);
    expectReleased();
    // A new exclusive open of the same path succeeds only if the runner closed its handle.
    ExclusiveFile again;
    EXPECT_EQ(again.open(path, ExclusiveFile::Mode::Read), FileErrorCategory::None);
}

TEST_F(AutoRun, FiftyMegabyteLineIsSentWhole) {
    // 50 × 1024 × 1024 = 52428800 bytes. The inner scope frees the local copy before the checks
    // run.
    constexpr qsizetype Size = 50 * 1024 * 1024;
    {
        QByteArray big(Size, 'a');
        big.append('\n');
        run(big);
    }
    // The whole line is a single write followed by the carriage return, not split into pieces.
    ASSERT_EQ(port.writes.size(), 2);
    EXPECT_EQ(port.writes[0].size(), Size);
    EXPECT_EQ(port.writes[0].count('a'), Size);
    EXPECT_EQ(port.writes[1], "\r");
}

class AutoCommands : public AutoRun {
protected:
    // The chooser records each filter it is shown and whether the link was already held when it
    // was asked, then returns answer; nullopt acts as a cancel.
    FileChooser chooser(std::optional<QString> answer) {
        return [this, answer](const QString& filter) {
            filters.append(filter);
            heldInChooser = held();
            return answer;
        };
    }
    QStringList filters;
    bool heldInChooser = false;
};

TEST_F(AutoCommands, AutoHoldsTheLineWhileChoosingAndRunsTheChosenFile) {
    const QString path = dir.write("first.sio", "dir\n");
    // autoCommand returns a value only when a file was chosen and a run was attempted.
    EXPECT_TRUE(runJob(link, runner.autoCommand(chooser(path))).has_value());
    EXPECT_EQ(filters, QStringList{"SIO Files (*.sio)|*.sio|All Files (*.*)|*.*||"});
    EXPECT_TRUE(heldInChooser);
    EXPECT_EQ(runner.lastAutoFile, path);
    EXPECT_EQ(port.writes, (QList<QByteArray>{"dir", "\r"}));
    expectReleased();
}

TEST_F(AutoCommands, CancelGivesEverythingBack) {
    // A cancelled choice must leave the previous lastAutoFile untouched.
    runner.lastAutoFile = dir.file("before.sio");
    EXPECT_FALSE(runJob(link, runner.autoCommand(chooser(std::nullopt))).has_value());
    EXPECT_TRUE(heldInChooser);
    EXPECT_EQ(runner.lastAutoFile, dir.file("before.sio"));
    EXPECT_TRUE(host.appended.isEmpty());
    expectReleased();
}

TEST_F(AutoCommands, RefusedWhileBusy) {
    // This hold keeps the link busy for the whole test, so both commands must refuse without
    // showing the chooser or writing anything.
    const TransferHold running(link, TransferHold::Kind::Busy);
    EXPECT_FALSE(runJob(link, runner.autoCommand(chooser(dir.file("x.sio")))).has_value());
    EXPECT_TRUE(filters.isEmpty());
    runner.lastAutoFile = dir.write("x.sio", "dir\n");
    EXPECT_FALSE(runJob(link, runner.autoAgainCommand()).has_value());
    EXPECT_EQ(host.messages, (QStringList{Busy, Busy}));
    EXPECT_TRUE(port.writes.isEmpty());
    // Refusing must not release the hold that the other transfer owns.
    EXPECT_TRUE(link.isBusy());
}

TEST_F(AutoCommands, AutoAgainBeforeAnyAutoComesFirstEvenWhenBusy) {
    const TransferHold running(link, TransferHold::Kind::Busy);
    // With no lastAutoFile set, the nothing-to-repeat message wins over the busy one.
    EXPECT_FALSE(runJob(link, runner.autoAgainCommand()).has_value());
    EXPECT_EQ(host.messages, QStringList{"Nothing to Auto-Again with!\nUse Auto (F3) first."});
}

TEST_F(AutoCommands, AutoAgainReadsTheFileAfresh) {
    const QString path = dir.write("again.sio", "one\n");
    runJob(link, runner.autoCommand(chooser(path)));
    // The file is rewritten between the runs: Auto-Again reopens the path instead of reusing the
    // old contents, and it does not ask for a file again.
    dir.write("again.sio", "two\n");
    EXPECT_TRUE(runJob(link, runner.autoAgainCommand()).has_value());
    EXPECT_EQ(filters.size(), 1);
    EXPECT_EQ(port.writes, (QList<QByteArray>{"one", "\r", "two", "\r"}));
    expectReleased();
}

TEST_F(AutoCommands, FileThatCannotBeOpenedIsTriedAgainByAutoAgain) {
    // Keeping the file open exclusively makes the runner's own open of it fail.
    ExclusiveFile holder;
    const QString locked = dir.write("locked.sio", "dir\n");
    ASSERT_EQ(holder.open(locked, ExclusiveFile::Mode::Read), FileErrorCategory::None);
    // The category, then the system's reason.
    const std::tuple<QString, unsigned, QString> cases[] = {
        {dir.file("missing.sio"), 2, "(No such file or directory)"},
        {dir.path(), 5, "(Is a directory)"},
#ifdef Q_OS_WIN
        {locked, 11, "(the file is in use by another program)"},
#else
        {locked, 11, "(Resource temporarily unavailable)"},
#endif
    };
    // Each path fails the same way twice, once through Auto and once through Auto-Again, which
    // still remembers the path even though opening it failed.
    for (const auto& [path, category, reason] : cases) {
        SCOPED_TRACE(path.toStdString());
        host.messages.clear();
        const auto first = runJob(link, runner.autoCommand(chooser(path)));
        const auto again = runJob(link, runner.autoAgainCommand());
        ASSERT_TRUE(first && again);
        EXPECT_EQ(first->end, AutoRunResult::End::NotOpened);
        EXPECT_EQ(again->end, AutoRunResult::End::NotOpened);
        // The message gives the numeric category, then the system's reason on a new line.
        const QString message = QStringLiteral("Can't open file %1, error = %2\n%3")
                                    .arg(path)
                                    .arg(category)
                                    .arg(reason);
        EXPECT_EQ(host.messages, (QStringList{message, message}));
        EXPECT_EQ(runner.lastAutoFile, path);
        // A file that never opened leaves the task field unset, because no run was announced.
        EXPECT_FALSE(host.fields.contains(FieldTask));
        expectReleased();
    }
    EXPECT_TRUE(port.writes.isEmpty());
}

} // namespace
