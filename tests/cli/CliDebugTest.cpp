// The debug loop of kestrel-cli as a build runs it, a real process against the
// monitor simulator on a pseudo-terminal: dump and compare read the console's
// memory, and --expect, --fail-on and --timeout turn any command into a test
// with an exit status.
#include "Simulator.h"
#include "TestFiles.h"
#include "TimedCliRun.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

using namespace kestrel::test;

namespace {

constexpr quint32 Address = 0x80010000;
constexpr qsizetype Stored = 3 * 2048 + 100; // three frames and a bit

QString hex(quint32 value) {
    return QString::number(value, 16);
}

class CliDebug : public ::testing::Test {
protected:
    // Puts `bytes` into the simulator's memory at Address.
    void store(Simulator& sim, const QByteArray& bytes) {
        const QString file = writeTestFile(dir, QStringLiteral("stored.bin"), bytes);
        const TimedCliRun r = runCliTimed({"-p", sim.devicePath(), "dload", file, hex(Address)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    QTemporaryDir dir;
    const QByteArray data = randomBytes(Stored, 5);
};

struct DumpCase {
    const char* name;
    quint32 offset;
    quint32 length;
};

class CliDump : public CliDebug, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(CliDump, RawGivesTheBlockByteForByte) {
    const DumpCase& c = GetParam();
    Simulator sim;
    store(sim, data);
    const TimedCliRun r = runCliTimed(
        {"-p", sim.devicePath(), "--raw", "dump", hex(Address + c.offset), hex(c.length)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, data.sliced(c.offset, c.length));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

const DumpCase dumpCases[] = {
    {"OneByte", 5, 1},          {"OneShortOfAFrame", 0, 2047},     {"OneFrame", 1, 2048},
    {"OneOverAFrame", 0, 2049}, {"ThreeFramesAndABit", 0, Stored},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliDump, ::testing::ValuesIn(dumpCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliDebug, DumpShowsTheXxdLayoutAtTheConsolesAddresses) {
    Simulator sim;
    store(sim, QByteArray("Hello, memory!\x00\x01\xff~\x7f", 19));
    const TimedCliRun r = runCliTimed({"-p", sim.devicePath(), "dump", "0x80010000", "13"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "80010000: 4865 6c6c 6f2c 206d 656d 6f72 7921 0001  Hello, memory!..\n"
                     "80010010: ff7e 7f" +
                         QByteArray(34, ' ') + ".~.\n");
}

// The block ends after 3000 bytes with the monitor's prompt, and the line goes
// quiet: what arrived is written, and the count said.
TEST_F(CliDebug, DumpOfAShortBlockExitsOneWithWhatArrived) {
    Simulator sim({"--short-read", "3000"});
    store(sim, data);
    const TimedCliRun r =
        runCliTimed({"-p", sim.devicePath(), "--raw", "dump", hex(Address), hex(4096)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, data.first(3000));
    EXPECT_TRUE(r.err.contains("the line went quiet: 3000 of 4096 bytes arrived"))
        << r.err.toStdString();
    EXPECT_GE(r.elapsedMs, 5000) << "a receive's quiet time";
}

// "\r", "brd\r" and the 9 header bytes: the device goes once the header is in.
// A dump and a compare both end at once, saying how much arrived.
TEST_F(CliDebug, DumpAndCompareExitOneAtOnceWhenTheDeviceGoesAway) {
    const QString file = writeTestFile(dir, QStringLiteral("expected.bin"), data.first(4096));
    for (const QStringList& command :
         {QStringList{"dump", hex(Address), "1000"}, QStringList{"compare", file, hex(Address)}}) {
        SCOPED_TRACE(command.front().toStdString());
        Simulator sim({"--hangup-after", "14"});
        const TimedCliRun r = runCliTimed(QStringList{"-p", sim.devicePath()} + command);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains("the device went away: 0 of 4096 bytes arrived"))
            << r.err.toStdString();
        EXPECT_LT(r.elapsedMs, 5000);
    }
}

// Ctrl-C in the middle of a 16 KiB block at 9600 baud (17 s): what arrived is
// written, and nothing else reaches standard output, not even the line that
// says the transfer was stopped.
TEST_F(CliDebug, CtrlCStopsADumpKeepingStandardOutputForTheBytes) {
    Simulator sim({"--baud", "9600"});
    QProcess p;
    p.start(QStringLiteral(KESTREL_BINARY_DIR "/src/cli/kestrel-cli"),
            {"-p", sim.devicePath(), "-s", "9600,n,8,1", "--raw", "dump", hex(Address), "4000"});
    ASSERT_TRUE(p.waitForStarted());
    // Bytes only reach standard output at the end; the simulator's count of
    // what it sent says the block is under way.
    QDeadlineTimer underWay(10000);
    while (sim.report().counter("bytes-out") < 500 && !underWay.hasExpired())
        QTest::qWait(50);
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(10000));
    const QByteArray out = p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
    EXPECT_GT(out.size(), 0);
    EXPECT_LT(out.size(), 0x4000);
    EXPECT_EQ(out, QByteArray(out.size(), '\0')) << "memory never written reads as 0";
    EXPECT_TRUE(err.contains(
        QStringLiteral("read stopped: %1 of 16384 bytes arrived").arg(out.size()).toLatin1()))
        << err.toStdString();
    EXPECT_TRUE(err.contains("*** CURRENT FILE TRANSFER ABORTED ***")) << err.toStdString();
}

TEST_F(CliDebug, RawRefusesATerminalAsStandardOutput) {
    Simulator sim;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    QProcess p;
    p.setStandardOutputFile(QString::fromLocal8Bit(::ptsname(master)));
    p.start(QStringLiteral(KESTREL_BINARY_DIR "/src/cli/kestrel-cli"),
            {"-p", sim.devicePath(), "--raw", "dump", hex(Address), "10"});
    ASSERT_TRUE(p.waitForFinished(10000));
    ::close(master);
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardError().contains("send standard output to a file or a pipe"));
    EXPECT_EQ(sim.report().counter("binary-reads"), 0u) << "nothing was read";
}

struct CompareCase {
    const char* name;
    QList<qsizetype> changed; // bytes of the file that differ from memory
    int exitCode;
    QByteArray out;
};

class CliCompare : public CliDebug, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(CliCompare, SaysWhetherMemoryHoldsTheFile) {
    const CompareCase& c = GetParam();
    Simulator sim;
    store(sim, data);
    QByteArray file = data;
    for (const qsizetype at : c.changed)
        file[at] = char(file[at] ^ 0x5a);
    const QString path = writeTestFile(dir, QStringLiteral("expected.bin"), file);
    const TimedCliRun r = runCliTimed({"-p", sim.devicePath(), "compare", path, hex(Address)});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
    if (c.changed.isEmpty()) {
        EXPECT_EQ(r.out, c.out);
        return;
    }
    const qsizetype first = c.changed.front();
    EXPECT_EQ(r.out, QString::asprintf("Compare failed at %08x: sent %02x, read %02x; %s.\n",
                                       unsigned(Address + first), quint8(file[first]),
                                       quint8(data[first]), c.out.constData())
                         .toLatin1());
}

const CompareCase compareCases[] = {
    {"Identical", {}, 0, "Identical: 6244 bytes at 80010000.\n"},
    {"FirstByte", {0}, 1, "1 byte differs"},
    {"MiddleByte", {Stored / 2}, 1, "1 byte differs"},
    {"LastByte", {Stored - 1}, 1, "1 byte differs"},
    {"SeveralBytes", {2048, 2049, Stored - 1}, 1, "3 bytes differ"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliCompare, ::testing::ValuesIn(compareCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliDebug, CompareRefusesWhatItCannotCompare) {
    Simulator sim;
    const struct {
        QString file;
        const char* address;
        const char* says;
    } cases[] = {
        {dir.filePath("missing.bin"), "0", "cannot open"},
        {writeTestFile(dir, QStringLiteral("empty.bin"), {}), "0", "a compare reads 1 to"},
        {QStringLiteral("/dev/null"), "0", "not a regular file"},
        // The monitor's address would wrap round to 0.
        {writeTestFile(dir, QStringLiteral("sixteen.bin"), QByteArray(16, 'x')), "fffffff8",
         "go past ffffffff"},
    };
    for (const auto& c : cases) {
        const TimedCliRun r = runCliTimed(
            {"-p", sim.devicePath(), "compare", c.file, QString::fromLatin1(c.address)});
        EXPECT_EQ(r.exitCode, 2) << c.file.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
    EXPECT_EQ(sim.report().counter("binary-reads"), 0u);
}

// Run as a test. The simulator answers "go" as a test program would, at 1200
// baud, so its verdict comes over several reads.
struct VerdictCase {
    const char* name;
    QStringList answers; // --answer of the simulator
    QStringList options; // of kestrel-cli
    QByteArray typed;    // term's standard input
    int exitCode;
    const char* says; // on standard error; empty: nothing
};

class CliVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(CliVerdict, ExitsWithTheVerdict) {
    const VerdictCase& c = GetParam();
    QStringList simulatorOptions{"--baud", "1200"};
    for (const QString& answer : c.answers)
        simulatorOptions << "--answer" << answer;
    Simulator sim(simulatorOptions);
    const TimedCliRun r =
        runCliTimed(QStringList{"-p", sim.devicePath()} + c.options + QStringList{"term"}, c.typed);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
    if (*c.says)
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    else
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    // The console's text is shown as it comes.
    EXPECT_TRUE(r.out.startsWith(c.typed.trimmed())) << r.out.toStdString();
    EXPECT_LT(r.elapsedMs, 4000);
}

const QStringList passFail{"--expect", "ALL TESTS PASSED", "--fail-on", "FAILED", "--timeout", "3"};

const VerdictCase verdictCases[] = {
    {"Expected", {"go=ALL TESTS PASSED"}, passFail, "go\n", 0, ""},
    {"FailureFirst",
     {"go=2 FAILED, NOT ALL TESTS PASSED"},
     passFail,
     "go\n",
     1,
     "the console printed 'FAILED'"},
    {"ExpectedFirst", {"go=ALL TESTS PASSED, 0 FAILED"}, passFail, "go\n", 0, ""},
    {"OneOfTheExpected",
     {"go=OK"},
     {"--expect", "ALL TESTS PASSED", "--expect", "OK", "--timeout", "3"},
     "go\n",
     0,
     ""},
    {"OneOfTheFailures",
     {"go=PANIC"},
     {"--expect", "ALL TESTS PASSED", "--fail-on", "FAILED", "--fail-on", "PANIC"},
     "go\n",
     1,
     "the console printed 'PANIC'"},
    {"NothingInTime", {"go=still running"}, passFail, "go\n", 124, "the time ran out"},
    {"NothingTyped", {"go=ALL TESTS PASSED"}, passFail, "", 124, "the time ran out"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliVerdict, ::testing::ValuesIn(verdictCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliRunAsTest, TimeOutCountsFromTheStartAndStopsACommandStillRunning) {
    Simulator sim;
    QTemporaryDir dir;
    const QString autoFile = writeTestFile(dir, QStringLiteral("sleepy.sio"), "local sleep 30\r\n");
    const TimedCliRun r = runCliTimed(
        {"-p", sim.devicePath(), "--expect", "PASSED", "--timeout", "1", "auto", autoFile});
    EXPECT_EQ(r.exitCode, 124) << r.err.toStdString();
    EXPECT_GE(r.elapsedMs, 1000);
    EXPECT_LT(r.elapsedMs, 3000);
}

TEST(CliRunAsTest, AnAutoFileRunsAsATestToTheConsolesVerdict) {
    Simulator sim({"--answer", "go=ALL TESTS PASSED"});
    QTemporaryDir dir;
    const QString autoFile = writeTestFile(dir, QStringLiteral("run-tests.sio"), "ls\r\ngo\r\n");
    const TimedCliRun r = runCliTimed({"-p", sim.devicePath(), "--expect", "ALL TESTS PASSED",
                                       "--fail-on", "FAILED", "--timeout", "10", "auto", autoFile});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("ALL TESTS PASSED")) << r.out.toStdString();
}

TEST(CliRunAsTest, ACommandThatFailsEndsTheTestWithItsOwnStatus) {
    Simulator sim({"--answer", "go=ALL TESTS PASSED"});
    const TimedCliRun r = runCliTimed({"-p", sim.devicePath(), "--expect", "ALL TESTS PASSED",
                                       "--timeout", "10", "dload", "/nonexistent/x.bin", "0"});
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    EXPECT_LT(r.elapsedMs, 5000) << "no verdict is waited for";
}

// The simulator closes the line after "go", before the line's end that would
// have it answer.
TEST(CliRunAsTest, ALostDeviceEndsTheTestWithOne) {
    Simulator sim({"--answer", "go=ALL TESTS PASSED", "--hangup-after", "2"});
    const TimedCliRun r = runCliTimed(
        {"-p", sim.devicePath(), "--expect", "ALL TESTS PASSED", "--timeout", "10", "term"},
        "go\n");
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("ALL TESTS PASSED"));
    EXPECT_LT(r.elapsedMs, 5000) << "the time is not waited out";
}

// The simulator answers "go" and closes the connection at once: the answer
// arrives with the close, before the loss, and is the verdict. (A
// pseudo-terminal's hang-up drops what its reader had not yet read, so this
// is a case of a TCP line.)
TEST(CliRunAsTest, TextBeforeALostLineIsTheVerdict) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        Simulator sim({"--listen", "tcp:127.0.0.1:0", "--answer", "go=ALL TESTS PASSED",
                       "--hangup-after", "3"});
        const TimedCliRun r = runCliTimed(
            {"-p", sim.portName(), "--expect", "ALL TESTS PASSED", "--timeout", "10", "term"},
            "go\n");
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains("ALL TESTS PASSED")) << r.out.toStdString();
    }
}

} // namespace
