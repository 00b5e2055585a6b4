/*
 * Exercises runLocalCommand, which handles the local lines of an auto file, and
 * onDownloadExecutable on the shared LinkFixture. Each call is run to its end through runJob, and
 * the tests then read back what the RecorderHost saw: terminal pieces, message boxes, beeps, quit
 * requests and sleeps. The keyword rows fix the simple commands. Separate tests cover sleep
 * counts, data loads against a ScriptedMonitor, executable loads by file format, and the download
 * command's refusal, cancel and hold.
 */
#include "LocalCommand.h"
#include "AutomationFixture.h"
#include "RunJob.h"

#include <gtest/gtest.h>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Appended after the keyword itself when runLocalCommand does not know it.
const QByteArray NotValid = " - **** NOT A VALID LOCAL COMMAND ****\r";

// One Keyword row: appended and messages are the exact terminal pieces and message boxes expected.
// recognised, beeps and quits default to a known command with no beep and no quit.
struct KeywordCase {
    const char* name;
    QByteArray keyword;
    QByteArray rest;
    QList<QByteArray> appended;
    QStringList messages;
    bool recognised = true;
    int beeps = 0;
    int quits = 0;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const KeywordCase& c, std::ostream* os) {
    *os << c.name;
}

class Keyword : public LinkFixture, public ::testing::WithParamInterface<KeywordCase> {};

TEST_P(Keyword, DoesExactlyWhatItsTableRowSays) {
    const KeywordCase& c = GetParam();
    // The keyword is matched exactly and is case-sensitive. The two middle arguments are filler
    // that no row here uses, and rest is what echo and msgbox show.
    const LocalCommandResult result =
        runJob(link, runLocalCommand(link, c.keyword, "first", "second", c.rest));
    EXPECT_EQ(result.recognised, c.recognised);
    // None of these keywords starts a transfer, writes to the port or sleeps.
    EXPECT_FALSE(result.transfer.has_value());
    EXPECT_EQ(host.appended, c.appended);
    EXPECT_EQ(host.messages, c.messages);
    EXPECT_EQ(host.beeps, c.beeps);
    EXPECT_EQ(host.quitRequests, c.quits);
    EXPECT_TRUE(port.writes.isEmpty());
    EXPECT_TRUE(host.sleeps.isEmpty());
}

// auto on a local line only prints that nesting is unsupported. quit raises one quit request and
// shows no message box. Any keyword that is not all lower case, or is a prefix or a longer word,
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Keyword,
    ::testing::Values(
        KeywordCase{"Echo", "echo", "hello world", {"hello world", "\r"}, {}},
        KeywordCase{"Help", "help", "x", {"HELP: See KESTREL.DOC for help.\r"}, {}},
        KeywordCase{"AutoNeverNests",
                    "auto",
                    "other.sio",
                    {"Nesting of AUTO files is not supported.\r"},
                    {}},
        KeywordCase{
            "MsgboxShowsTheRest", "msgbox", "insert the disc now", {}, {"insert the disc now"}},
        KeywordCase{"Pause", "pause", "x", {}, {"Click OK key when ready."}},
        KeywordCase{"Beep", "beep", "x", {}, {}, true, 1},
        KeywordCase{"QuitAsksNothing", "quit", "x", {}, {}, true, 0, 1},
        KeywordCase{"UpperCaseIsNotAKeyword", "Load", "x", {"Load", NotValid}, {}, false},
        KeywordCase{"AllCapitals", "ECHO", "x", {"ECHO", NotValid}, {}, false},
        KeywordCase{"Unknown", "xyz", "x", {"xyz", NotValid}, {}, false},
        KeywordCase{"PrefixOfAKeyword", "slee", "x", {"slee", NotValid}, {}, false},
        KeywordCase{"KeywordWithMore", "echox", "x", {"echox", NotValid}, {}, false}),
    [](const auto& info) { return info.param.name; });

using ClearScreen = LinkFixture;

TEST_F(ClearScreen, EmptiesTheTerminal) {
    host.appendToTerminal("some text\r");
    // cls reads no arguments, so every slot gets filler; the text appended beforehand must be
    // gone.
    runJob(link, runLocalCommand(link, "cls", "cls", "cls", "cls"));
    EXPECT_TRUE(host.terminal.isEmpty());
}

// Records how much had been written to the terminal when each sleep began.
class SleepOrderHost : public RecorderHost {
public:
    using RecorderHost::RecorderHost;
    // Records appended.size() before delegating, so a test can tell which pieces were already on
    // the terminal when the wait began.
    void sleeping(int msecs) override {
        piecesAtSleep.append(appended.size());
        RecorderHost::sleeping(msecs);
    }
    QList<qsizetype> piecesAtSleep;
};

// count is passed as every argument, including the sleep count. sleeps lists the expected host
// waits in milliseconds and is empty when none is taken.
struct SleepCase {
    QByteArray count;
    QList<int> sleeps;
};

TEST(Sleep, WaitsTheCountOfSecondsBetweenItsTwoPieces) {
    // A count of seconds becomes seconds × 1000 ms, capped at 2147483000, since 2147483 × 1000
    // still fits in an int and 2147484 × 1000 does not. Text that is not a number waits not at
    // all, and only the leading digits are read, so "3x" waits 3000 ms.
    const SleepCase cases[] = {
        {"2", {2000}},
        {"abc", {}},
        {"-5", {}},                    // a negative count does not wait
        {"99999999999", {2147483000}}, // the longest wait the host can take
        {"2147483", {2147483000}},
        {"2147484", {2147483000}},
        {"3x", {3000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count.toStdString());
        // Each case gets a fresh clock, host, port and link, so the sleeps and the clock start
        // from nothing.
        TestClock clock{true};
        SleepOrderHost host{clock};
        FakeSerialPort port{clock};
        MonitorLink link{port, host};
        const qint64 start = clock.nowMs();
        runJob(link, runLocalCommand(link, "sleep", c.count, c.count, c.count));
        // All four pieces appear even when no wait happens, and the count is echoed just as it was
        // given.
        EXPECT_EQ(host.appended,
                  (QList<QByteArray>{"Going to sleep for ", c.count, " seconds...", "done.\r"}));
        EXPECT_EQ(host.terminal, "Going to sleep for " + c.count + " seconds...done.\r\n");
        EXPECT_EQ(host.sleeps, c.sleeps);
        if (!c.sleeps.isEmpty()) {
            // Three pieces come before the wait: the sleep begins after "seconds..." is shown and
            // before "done.".
            EXPECT_EQ(host.piecesAtSleep, QList<qsizetype>{3});
        }
        // The fake clock moves by exactly the time waited, so the sleep is neither shortened nor
        // padded.
        EXPECT_EQ(clock.nowMs() - start, c.sleeps.isEmpty() ? 0 : c.sleeps.first());
    }
}

class DataLoad : public LinkFixture {
protected:
    // The scripted monitor answers on the port so that a data load can complete; data is a 3-byte
    // file written when the fixture is built.
    ScriptedMonitor monitor{port};
    QString data = dir.write("face.bin", "abc");
};

TEST_F(DataLoad, AddressIsReadLenientlyAsHexadecimal) {
    // Each address text must yield exactly the header shown, and a load still happens when the
    // text is not hexadecimal.
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"80100000", QByteArray::fromHex("018010000000000003")},
        {"0x80100000", QByteArray::fromHex("018010000000000003")},
        {"face.bin", QByteArray::fromHex("010000face00000003")},
        {"zz", QByteArray::fromHex("010000000000000003")},
    };
    for (const auto& [address, header] : cases) {
        SCOPED_TRACE(address.toStdString());
        monitor.headers.clear();
        // A prompt is delivered before each load so the load starts without waiting for one.
        port.deliver(">>");
        const auto result =
            runJob(link, runLocalCommand(link, "dload", data.toLocal8Bit(), address, ""));
        ASSERT_TRUE(result.transfer.has_value());
        EXPECT_EQ(*result.transfer, TransferOutcome::Completed);
        EXPECT_EQ(monitor.headers, QList<QByteArray>{header});
    }
}

TEST_F(DataLoad, WaitsForThePromptThenLoadsAndPauses) {
    const qint64 start = clock.nowMs();
    // The prompt arrives 700 ms into the wait; MissingPromptStillLoads shows the wait lasting
    // longer without it.
    port.deliver(">>", 700);
    runJob(link, runLocalCommand(link, "dload", data.toLocal8Bit(), "80010000", ""));
    // The prompt ends the wait as soon as it is in; then the fixed pause.
    EXPECT_EQ(clock.nowMs() - start, 700 + 1000);
    EXPECT_EQ(host.sleeps, QList<int>{1000});
    // The load's command text is the first thing on the wire.
    EXPECT_TRUE(port.wire().startsWith("bwr\r"));
}

TEST_F(DataLoad, MissingPromptStillLoads) {
    const qint64 start = clock.nowMs();
    const auto result =
        runJob(link, runLocalCommand(link, "dload", data.toLocal8Bit(), "80010000", ""));
    // With no prompt the wait runs at least 2000 ms before the 1000 ms pause, yet exactly one
    // header is still sent and the load completes.
    EXPECT_GE(clock.nowMs() - start, 2000 + 1000);
    EXPECT_EQ(result.transfer, TransferOutcome::Completed);
    EXPECT_EQ(monitor.headers.size(), 1);
}

class ExecutableLoad : public LinkFixture {
protected:
    // The pieces a load appends first: a carriage return, the path, then a line naming the file's
    // format.
    QList<QByteArray> loadPieces(const QString& path, const QByteArray& formatLine) {
        return {"\r", path.toLocal8Bit(), formatLine};
    }
};

TEST_F(ExecutableLoad, FilesThatAreNotDownloadedSayWhatTheyAre) {
    const QByteArray notExe = ": Not a PlayStation executable - Use Download Datafile instead.\r";
    // An S-record file, a text file, a missing file and an empty file each stop after the format
    // line without writing to the port, so the transfer is NotStarted.
    const std::pair<QString, QByteArray> cases[] = {
        {dir.write("prog.mot", "S00F000068656C6C6F202020202000003C\r\n"), ": S-Format.\r"},
        {dir.write("readme.txt", "just some text\n"), notExe},
        {dir.file("missing.exe"), "\t\t: Cannot open file for download.\r"},
        {dir.write("empty.exe", ""), notExe},
    };
    for (const auto& [path, formatLine] : cases) {
        SCOPED_TRACE(path.toStdString());
        host.appended.clear();
        const auto result =
            runJob(link, runLocalCommand(link, "load", path.toLocal8Bit(), "x", "x"));
        EXPECT_EQ(host.appended, loadPieces(path, formatLine));
        EXPECT_EQ(result.transfer, TransferOutcome::NotStarted);
        EXPECT_TRUE(port.writes.isEmpty());
    }
}

TEST_F(ExecutableLoad, ExecutablesAreDownloadedAndStarted) {
    const std::pair<QString, QByteArray> cases[] = {
        {"hello.exe", ": PSX-EXE format.\r"},
        {"hello.ecoff", ": A-OUT format.\r"},
    };
    for (const auto& [name, formatLine] : cases) {
        SCOPED_TRACE(name.toStdString());
        host.appended.clear();
        port.writes.clear();
        // A new monitor is made for each case to answer on the port, and copyFixture puts the
        // sample program into the test folder.
        ScriptedMonitor monitor{port};
        const QString path = dir.copyFixture("exe/" + name);
        const auto result =
            runJob(link, runLocalCommand(link, "load", path.toLocal8Bit(), "x", "x"));
        EXPECT_EQ(result.transfer, TransferOutcome::Completed);
        EXPECT_EQ(host.appended.mid(0, 3), loadPieces(path, formatLine));
        EXPECT_GE(monitor.headers.size(), 1);
        // Finding "sr epc " on the wire is how this test tells that the program was started after
        // the download.
        EXPECT_TRUE(port.wire().contains("sr epc "));
    }
}

class DownloadExecutable : public LinkFixture {
protected:
    QStringList filters;
    FileChooser chooser(std::optional<QString> answer) {
        return [this, answer](const QString& filter) {
            filters.append(filter);
            // True if the link was busy, its display suppressed or its line held while the file
            // was being chosen.
            chooserSawFlags = link.isBusy() || link.displaySuppressed() || link.lineHeld();
            return answer;
        };
    }
    bool chooserSawFlags = false;
};

TEST_F(DownloadExecutable, RefusedWhileATransferRuns) {
    // A busy hold refuses the command before the chooser is shown, and the hold stays in place.
    const TransferHold running(link, TransferHold::Kind::Busy);
    EXPECT_FALSE(runJob(link, onDownloadExecutable(link, chooser(dir.file("x")))).has_value());
    EXPECT_EQ(host.messages, QStringList{"A file upload is currently in progress.\n"
                                         "Please try again once it has completed."});
    EXPECT_TRUE(filters.isEmpty());
    EXPECT_TRUE(link.isBusy());
}

TEST_F(DownloadExecutable, CancelTouchesNothing) {
    EXPECT_FALSE(runJob(link, onDownloadExecutable(link, chooser(std::nullopt))).has_value());
    // The filter string for an executable differs from the one the Auto chooser is given.
    EXPECT_EQ(filters, QStringList{"All Files (*.*) | *.* ||"});
    EXPECT_FALSE(chooserSawFlags);
    EXPECT_TRUE(host.appended.isEmpty());
    expectReleased();
}

TEST_F(DownloadExecutable, ChosenFileGoesThroughLoadUnderTheHold) {
    ScriptedMonitor monitor{port};
    const QString path = dir.copyFixture("exe/hello.exe");
    bool heldOnEveryWrite = true;
    // Wraps the scripted monitor's responder so the monitor still answers while each write is
    // checked for the hold.
    auto answer = port.responder;
    port.responder = [&](const QByteArray& w) {
        heldOnEveryWrite = heldOnEveryWrite && held();
        answer(w);
    };
    EXPECT_EQ(runJob(link, onDownloadExecutable(link, chooser(path))), TransferOutcome::Completed);
    // Unlike Auto, this command takes the hold only after a file has been chosen.
    EXPECT_FALSE(chooserSawFlags);
    EXPECT_TRUE(heldOnEveryWrite);
    EXPECT_FALSE(port.writes.isEmpty());
    EXPECT_EQ(host.appended.mid(0, 3),
              (QList<QByteArray>{"\r", path.toLocal8Bit(), ": PSX-EXE format.\r"}));
    expectReleased();
}

TEST_F(DownloadExecutable, SendFailureIsReportedOnceForTheWholeCommand) {
    ScriptedMonitor monitor{port};
    const QString path = dir.copyFixture("exe/hello.exe");
    port.failOutput = true;
    runJob(link, onDownloadExecutable(link, chooser(path)));
    // The message is counted rather than the whole list compared, since the command may show other
    // messages too.
    EXPECT_EQ(host.messages.count("Could not send data to comms port!"), 1);
    expectReleased();
}

} // namespace
