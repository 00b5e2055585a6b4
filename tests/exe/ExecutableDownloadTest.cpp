// The executable downloads against a scripted monitor on the test clock: the
// exact bytes on the line, the terminal lines, panes and pauses, and every
// way a download ends early.
#include "ExecutableDownload.h"
#include "ExeFiles.h"
#include "MonitorLink.h"
#include "RunJob.h"
#include "ScriptedMonitor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Writes v most significant byte first; 0x80010000 becomes 80 01 00 00. The cast keeps each byte's
// low eight bits.
QByteArray be32(quint32 v) {
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(v >> shift);
    return out;
}

// A 0x01 byte followed by the big-endian load address and byte count, nine bytes in all.
QByteArray loadHeader(quint32 address, quint32 size) {
    return QByteArray(1, '\x01') + be32(address) + be32(size);
}

// The expected wire form of one frame: a 0x02 byte, the first 2048 bytes of data padded with
// spaces to 2048, then the 8-bit wrapping sum of the padded block. Sixteen data bytes therefore
// give 2032 spaces, which count in the sum, and 2050 bytes in all.
QByteArray frame(const QByteArray& data) {
    QByteArray block = data.left(2048);
    block += QByteArray(2048 - block.size(), ' ');
    quint8 sum = 0;
    for (char c : block)
        sum = static_cast<quint8>(sum + static_cast<quint8>(c));
    return QByteArray(1, '\x02') + block + QByteArray(1, static_cast<char>(sum));
}

// Three monitor commands, each ended by a carriage return; the values are passed in as the hex
// text the download should type.
QByteArray registerCommands(const char* pc, const char* gp, const char* sp) {
    return QByteArray("sr epc ") + pc + "\rsr gp " + gp + "\rsr sp " + sp + "\r";
}

// The 0x03 byte that ends a binary write; a.out downloads also send one more to close.
const QByteArray End("\x03");

enum class Registers { Set, NotSet };

// A PS-X EXE loaded at 0x80010000 with PC 0x80010000, GP 0 and no stack, whose
// frames carried `sent`; the register commands follow only a download that
// completed.
QByteArray psExeWire(quint32 size, const QByteArray& sent, Registers registers = Registers::Set) {
    // A "bwr" command and header for the declared size, then one frame for each 2048 bytes
    // actually sent. A 0x1000 image gives two frames and an empty one none. sent may be shorter
    // than size when the download ends early.
    QByteArray wire = "bwr\r" + loadHeader(0x80010000, size);
    for (qsizetype at = 0; at < sent.size(); at += 2048)
        wire += frame(sent.mid(at, 2048));
    wire += End;
    if (registers == Registers::Set) wire += registerCommands("80010000", "0", "801ffff0");
    return wire;
}
// The line the terminal is expected to show once a transfer is stopped.
const QByteArray Aborted("\r*** CURRENT FILE TRANSFER ABORTED ***\r");

// Fixture members are built in declaration order, each from those above it. The optionals are
// declared last, so they are destroyed before link.
class Download : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // As the load command leaves things: busy, the line held.
        busy.emplace(link, TransferHold::Kind::Busy);
        lineHeld.emplace(link);
    }

    // Each call writes a fresh prog1, prog2, ... file, so loops within one test never overwrite an
    // earlier case's file.
    QString file(const QByteArray& bytes) {
        return writeFile(dir, QStringLiteral("prog%1").arg(++files), bytes);
    }
    // Expected terminal lines start with the path in the local 8-bit encoding.
    QByteArray line(const QString& path, const char* rest) { return path.toLocal8Bit() + rest; }
    // Presses Stop once, between two steps of the download, while it waits
    // for the answer to frame `frames` (the monitor takes a while over each).
    void stopAfterFrames(int frames) {
        // The 10 ms answer delay gives onPump turns while the download waits on a frame.
        monitor.frameAnswerMs = 10;
        // Stops once the monitor has counted the given number of frames; the isAborting check
        // keeps later pumps from pressing Stop again.
        host.onPump = [this, frames] {
            if (monitor.frames == frames && !link.isAborting()) link.stopTransfer();
        };
    }
    // Any register command typed, complete or not, counts as sent.
    bool sentRegisters() const { return monitor.typed.contains("sr "); }

    TestClock clock{true};
    RecorderHost host{clock};
    FakeSerialPort port{clock};
    MonitorLink link{port, host};
    std::optional<TransferHold> busy;
    std::optional<ReceiveEventsOff> lineHeld;
    ScriptedMonitor monitor{port};
    QTemporaryDir dir;
    int files = 0;
};

// A 0x1000 image needs two frames. The counter shows 000000 and then 000800 before it is cleared,
// and the progress reaches 500 of 1000 after the first of the two halves.
TEST_F(Download, PsExeTwoFramesWithPanesAndRegisters) {
    const QByteArray image = pattern(0x1000);
    const QString path = file(makePsExe({.pc = 0x80010000, .gp = 0, .image = image}));
    QList<bool> suppressedWhileSending;
    qsizetype linesWhenTheLastCommandWent = -1;
    // Runs after each write, recording whether the echo was hidden and, when the last register
    // command completes, how many lines the terminal held.
    monitor.afterWrite = [&](const QByteArray&) {
        suppressedWhileSending += link.displaySuppressed();
        if (monitor.typed.endsWith("sr sp 801ffff0\r"))
            linesWhenTheLastCommandWent = host.appended.size();
    };

    EXPECT_EQ(runJob(link, downloadPsExe(link, path)), TransferOutcome::Completed);

    // The address line's end is address plus size minus one: 80010000 + 1000 - 1 = 80010fff.
    EXPECT_EQ(port.wire(), psExeWire(0x1000, image));
    EXPECT_EQ(host.appended,
              (QList<QByteArray>{line(path, "  address:80010000-80010fff size:001000  \r"),
                                 "Registers set:  PC-80010000, GP-00000000, SP-801ffff0"}));
    // The registers line waits for the monitor's echo of the last command.
    EXPECT_EQ(linesWhenTheLastCommandWent, 1);
    EXPECT_EQ(port.inBufferCount(), 0) << "the echo is taken, not left for the terminal";
    EXPECT_EQ(host.fieldHistory[FieldCounter],
              (QStringList{"000000 Bytes of 001000 sent.", "000800 Bytes of 001000 sent.", ""}));
    EXPECT_EQ(host.progressPositions, (QList<int>{0, 0, 500, 0}));
    EXPECT_EQ(host.progressUpper, 1000);
    EXPECT_TRUE(host.messages.isEmpty());
    ASSERT_EQ(monitor.conversations.size(), 1);
    EXPECT_EQ(monitor.conversations[0].memory, image);
    EXPECT_TRUE(monitor.conversations[0].closed);
    // Display suppression held for every single write of the download.
    EXPECT_FALSE(suppressedWhileSending.contains(false));
    EXPECT_FALSE(link.displaySuppressed()) << "the echo is hidden only while the download runs";
}

// Header only, whole or cut anywhere after its 136 used bytes: seeking past
// the end of the file is no error.
TEST_F(Download, PsExeOfTextSizeZeroSendsNoFrame) {
    // 2048 is a whole header page and 136 a header cut just after its used bytes. The writes,
    // field history and appended lines are cleared each round so each length is judged on its own
    // output.
    for (int length : {2048, 136}) {
        SCOPED_TRACE(length);
        port.writes.clear();
        host.fieldHistory.clear();
        const QString path = file(makePsExe({.pc = 0x80010000, .image = {}}).left(length));
        EXPECT_EQ(runJob(link, downloadPsExe(link, path)), TransferOutcome::Completed);
        EXPECT_EQ(port.wire(), psExeWire(0, {}));
        for (const QString& text : host.fieldHistory[FieldCounter])
            EXPECT_EQ(text, "");
        // With size 0 the end address is 80010000 - 1, which shows as 8000ffff.
        EXPECT_EQ(host.appended.first(), line(path, "  address:80010000-8000ffff size:000000  \r"));
        host.appended.clear();
    }
}

// Three register commands on their own, with seven bytes of stale input waiting on the line
// beforehand.
TEST_F(Download, RegisterCommandsAreTypedOneByteEachAndTheirEchoDropped) {
    QList<bool> suppressedWhileSending;
    monitor.afterWrite = [&](const QByteArray&) {
        suppressedWhileSending += link.displaySuppressed();
    };
    port.deliver("stale>>");

    setStartRegister(link, StartRegister::Epc, 0x80010000);
    setStartRegister(link, StartRegister::Gp, 0);
    setStartRegister(link, StartRegister::Sp, 0x801ffff0);

    EXPECT_EQ(port.wire(), registerCommands("80010000", "0", "801ffff0"));
    // One write per byte: the write count equals the wire length.
    EXPECT_EQ(port.writes.size(), port.wire().size());
    // Whatever was waiting, and each command's echo, is gone before the next.
    EXPECT_EQ(monitor.waitingAtLineStart, (QList<int>{7, 0, 0}));
    EXPECT_EQ(port.inBufferCount(), 0);
    EXPECT_FALSE(suppressedWhileSending.contains(false));
    EXPECT_FALSE(link.displaySuppressed());
    EXPECT_TRUE(host.appended.isEmpty());
}

// The registers line tells the user the console has its start registers, so
// it waits for the monitor's echo of the last command: a device that goes
// away during the commands, or a monitor that echoes nothing, fails the load
// with a message and no registers line.
TEST_F(Download, StartRegistersWithoutTheirEchoFailTheLoad) {
    // Four cases: each format, with the device either lost during the commands or the monitor
    // falling silent once they start.
    struct Case {
        const char* label;
        bool psExe;
        bool deviceLost; // else the monitor stays silent once they start
    };
    const Case cases[] = {
        {"PS-X EXE, device lost", true, true},
        {"PS-X EXE, no echo", true, false},
        {"A-OUT, device lost", false, true},
        {"A-OUT, no echo", false, false},
    };
    const QString psExe = file(makePsExe({.pc = 0x80010000, .image = pattern(0x10)}));
    const QString aout = file(makeAOut({.entry = 0x80010000}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The port is reopened and the records cleared, since a previous case may have closed the
        // port or left lines and messages behind.
        port.setPortOpen(true);
        port.writes.clear();
        host.appended.clear();
        host.messages.clear();
        bool silent = false;
        ScriptedMonitor scripted{port};
        // Keeps the scripted monitor's responder so the wrapper can pass writes to it until the
        // case makes the monitor silent.
        const auto monitorTakes = port.responder;
        port.responder = [&, monitorTakes](const QByteArray& written) {
            if (!silent) monitorTakes(written);
            // The wire ends in "sr " as each register command starts. Without a lost device, the
            // first start silences the monitor. With one, the port closes at the third start, the
            // only one after "sr gp " was typed.
            if (!port.wire().endsWith("sr ")) return;
            if (!c.deviceLost)
                silent = true;
            else if (port.wire().contains("sr gp ")) // in the middle of the last one
                port.setPortOpen(false);
        };
        const QString path = c.psExe ? psExe : aout;

        EXPECT_EQ(c.psExe ? runJob(link, downloadPsExe(link, path))
                          : runJob(link, downloadAOut(link, path)),
                  TransferOutcome::Failed);

        EXPECT_EQ(host.messages,
                  QStringList{"ERROR: The monitor did not confirm the start registers!"});
        EXPECT_FALSE(host.rawTerminal().contains("Registers set"));
        EXPECT_FALSE(host.rawTerminal().contains("PC="));
        if (!c.deviceLost) {
            // Even with no echo, all three commands are typed before the load fails.
            EXPECT_TRUE(port.wire().endsWith("sr sp 801ffff0\r"));
        }
        EXPECT_FALSE(link.displaySuppressed());
        // The wrapper captures locals of this iteration by reference, so it is removed before they
        // go out of scope.
        port.responder = nullptr;
    }
}

// .bss is not sent, so only .text and .data get a binary write each. The 0x900-byte .text needs
// two frames.
TEST_F(Download, AOutSendsSelectedSectionsEachInItsOwnConversation) {
    const QByteArray text = pattern(0x900, 1), data = pattern(0x10, 2);
    const QByteArray bytes = makeAOut(
        {.entry = 0x80010040,
         .gp = 0x80018000,
         .sections = {{.name = ".text", .flags = 0x20, .address = 0x80010000, .data = text},
                      {.name = ".bss", .flags = 0x80, .address = 0x80011000, .size = 0x400},
                      {.name = ".data", .flags = 0x40, .address = 0x80012000, .data = data}}});
    const QString path = file(bytes);
    const qsizetype textAt = bytes.indexOf(text);
    QList<int> pausesAtEnd;
    // Counts the pauses taken so far at each 0x03 written, showing where each pause falls.
    monitor.afterWrite = [&](const QByteArray& w) {
        if (w == End) pausesAtEnd += static_cast<int>(host.sleeps.size());
    };
    // The abort request made before runJob is expected to have no effect on the outcome.
    link.requestAbort(); // a Stop pressed before the download does not count
    const qint64 start = clock.nowMs();

    EXPECT_EQ(runJob(link, downloadAOut(link, path)), TransferOutcome::Completed);
    EXPECT_EQ(host.fields[FieldState], "Done.");

    // The second .text piece asks for 2048 bytes and so carries the .data
    // bytes that follow it in the file.
    EXPECT_EQ(port.wire(), "bwr\r" + loadHeader(0x80010000, 0x900) + frame(text) +
                               frame(bytes.mid(textAt + 2048)) + End + "bwr\r" +
                               loadHeader(0x80012000, 0x10) + frame(data) + End + End +
                               registerCommands("80010040", "80018000", "801ffff0"));
    EXPECT_EQ(host.appended,
              (QList<QByteArray>{line(path, " [ .text] address:80010000-800108ff size:000900\r"),
                                 line(path, " [ .data] address:80012000-8001200f size:000010\r"),
                                 "PC=80010040, GP=80018000, SP=801ffff0\r"}));
    EXPECT_EQ(host.sleeps, (QList<int>{1000, 1000}));
    EXPECT_GE(clock.nowMs() - start, 2000) << "both pauses were waited out";
    // {0, 1, 2}: the .text end comes before any pause, the .data end after one, and the closing
    // end after both.
    EXPECT_EQ(pausesAtEnd, (QList<int>{0, 1, 2})); // each pause follows its section's 0x03
    EXPECT_EQ(host.fieldHistory[FieldTask],
              (QStringList{"Sending .text", "", "Sending .data", "", ""}));
    EXPECT_EQ(host.fields[FieldState], "Done.");
    EXPECT_EQ(host.fields[FieldCounter], "");
    // The title is compared both to the constant and to its literal text, so a change to either is
    // caught.
    EXPECT_EQ(host.title_, AOutDownloadTitle);
    EXPECT_EQ(host.title_, "Kestrel - by the Kestrel developers");
    // One conversation per section sent, each receiving exactly its section's bytes.
    ASSERT_EQ(monitor.conversations.size(), 2);
    EXPECT_EQ(monitor.conversations[0].memory, text);
    EXPECT_EQ(monitor.conversations[1].memory, data);
    EXPECT_EQ(monitor.closingEnds, 1);
    EXPECT_TRUE(host.messages.isEmpty());
}

// Neither section is sent, the .bss nor the one named .Text, yet the closing 0x03 and the register
// commands still go. GP defaults to 0 and the download takes no pause.
TEST_F(Download, AOutWithoutSelectedSectionStillClosesAndSetsRegisters) {
    const QString path = file(makeAOut(
        {.entry = 0x80010000,
         .sections = {
             {.name = ".bss", .flags = 0x80, .size = 0x100},
             {.name = ".Text", .flags = 0x20, .address = 0x80010000, .data = pattern(8)}}}));
    EXPECT_EQ(runJob(link, downloadAOut(link, path)), TransferOutcome::Completed);
    EXPECT_EQ(port.wire(), End + registerCommands("80010000", "0", "801ffff0"));
    EXPECT_EQ(host.appended, QList<QByteArray>{"PC=80010000, GP=00000000, SP=801ffff0\r"});
    EXPECT_EQ(host.title_, AOutDownloadTitle);
    EXPECT_TRUE(host.sleeps.isEmpty());
}

// A program only partly in memory must not be started: no registers after
// Stop, but the binary write is still closed.
TEST_F(Download, StopInPsExeClosesAndSetsNoRegisters) {
    // 0x1800 bytes would take three frames; Stop during the wait for the first leaves only that
    // frame on the wire, then the end byte.
    const QByteArray image = pattern(0x1800);
    const QString path = file(makePsExe({.pc = 0x80010000, .image = image}));
    stopAfterFrames(1);

    EXPECT_EQ(runJob(link, downloadPsExe(link, path)), TransferOutcome::Stopped);

    EXPECT_EQ(monitor.frames, 1);
    EXPECT_EQ(port.wire(), psExeWire(0x1800, image.left(2048), Registers::NotSet));
    EXPECT_FALSE(host.rawTerminal().contains("Registers set"));
    EXPECT_TRUE(host.appended.contains(Aborted));
    // The counter shows the starting 000000 and is then cleared; the second frame's count never
    // appears.
    EXPECT_EQ(host.fieldHistory[FieldCounter], (QStringList{"000000 Bytes of 001800 sent.", ""}));
    EXPECT_EQ(host.progressPositions.last(), 0);
}

// A two-section a.out with .text at 0x80010000 and .data at 0x80020000, used by the stop, refusal
// and no-prompt tests.
QByteArray twoSectionAOut(const QByteArray& text, const QByteArray& data) {
    return makeAOut(
        {.entry = 0x80010000,
         .sections = {{.name = ".text", .flags = 0x20, .address = 0x80010000, .data = text},
                      {.name = ".data", .flags = 0x40, .address = 0x80020000, .data = data}}});
}

// Stop during the first .text frame: that section is closed and the closing end byte is sent, but
// .data is never started.
TEST_F(Download, AOutStopEndsAfterCurrentSection) {
    const QString path = file(twoSectionAOut(pattern(0x1000), pattern(0x10, 2)));
    stopAfterFrames(1);
    EXPECT_EQ(runJob(link, downloadAOut(link, path)), TransferOutcome::Stopped);

    ASSERT_EQ(monitor.conversations.size(), 1);
    EXPECT_EQ(monitor.conversations[0].frames, 1);
    EXPECT_TRUE(monitor.conversations[0].closed);
    EXPECT_EQ(monitor.closingEnds, 1);
    EXPECT_TRUE(host.sleeps.isEmpty()) << "after Stop the pause after the section is not taken";
    EXPECT_EQ(host.title_, AOutDownloadTitle);
    // A stopped download is not called done.
    EXPECT_EQ(host.fields[FieldState], "Stopped.");
    EXPECT_TRUE(host.appended.contains(Aborted));
    EXPECT_FALSE(sentRegisters());
    EXPECT_FALSE(host.rawTerminal().contains("PC="));
}

// Without a prompt, the header and frames are skipped but the end byte still follows "bwr". The
// address line was already shown, and the counter was never set.
TEST_F(Download, NoPromptPsExeStillClosesButSetsNoRegisters) {
    monitor.answerPrompts = false;
    const QString path = file(makePsExe({.pc = 0x80010000, .image = pattern(0x800)}));
    EXPECT_EQ(runJob(link, downloadPsExe(link, path)), TransferOutcome::Failed);
    EXPECT_EQ(port.wire(), "bwr\r" + End);
    EXPECT_EQ(host.messages, QStringList{"ERROR: No Binary Write Prompt!"});
    EXPECT_EQ(host.appended,
              QList<QByteArray>{line(path, "  address:80010000-800107ff size:000800  \r")});
    EXPECT_TRUE(host.fieldHistory[FieldCounter].isEmpty());
}

// For a.out a missing prompt ends everything after "bwr": no end byte, no title, no pause.
TEST_F(Download, NoPromptAOutEndsAtOnce) {
    monitor.answerPrompts = false;
    const QString path = file(twoSectionAOut(pattern(0x800), pattern(0x10, 2)));
    EXPECT_EQ(runJob(link, downloadAOut(link, path)), TransferOutcome::Failed);
    EXPECT_EQ(port.wire(), "bwr\r");
    EXPECT_EQ(host.messages, QStringList{"ERROR: No Binary Write Prompt!"});
    EXPECT_EQ(host.appended.last(), "ERROR: No binary write prompt received.");
    EXPECT_TRUE(host.title_.isEmpty());
    EXPECT_TRUE(host.sleeps.isEmpty());
}

// The monitor refuses frame 2, so the image stops after two frames and gets no register commands.
TEST_F(Download, RefusedPieceInPsExeEndsTheImageLikeStop) {
    monitor.refusedFrames = {2};
    const QByteArray image = pattern(0x1800);
    const QString path = file(makePsExe({.pc = 0x80010000, .image = image}));

    EXPECT_EQ(runJob(link, downloadPsExe(link, path)), TransferOutcome::Failed);

    EXPECT_EQ(monitor.frames, 2); // the third piece is not sent
    EXPECT_EQ(port.wire(), psExeWire(0x1800, image.left(4096), Registers::NotSet));
    EXPECT_FALSE(host.rawTerminal().contains("Registers set"));
    EXPECT_EQ(host.messages, QStringList{"Upload of data failed."});
    EXPECT_EQ(host.fieldHistory[FieldCounter],
              (QStringList{"000000 Bytes of 001800 sent.", "000800 Bytes of 001800 sent.", ""}));
}

// Unlike Stop, a refused frame still leaves the one pause after the section, and the state reads
// Failed.
TEST_F(Download, RefusedPieceInAOutEndsLikeStop) {
    monitor.refusedFrames = {1};
    const QString path = file(twoSectionAOut(pattern(0x1000), pattern(0x10, 2)));
    EXPECT_EQ(runJob(link, downloadAOut(link, path)), TransferOutcome::Failed);
    EXPECT_EQ(host.messages, QStringList{"Upload of data failed."});
    ASSERT_EQ(monitor.conversations.size(), 1);
    EXPECT_EQ(monitor.conversations[0].frames, 1);
    EXPECT_TRUE(monitor.conversations[0].closed);
    EXPECT_EQ(monitor.closingEnds, 1);
    EXPECT_EQ(host.sleeps, QList<int>{1000});
    EXPECT_EQ(host.title_, AOutDownloadTitle);
    EXPECT_EQ(host.fields[FieldState], "Failed.");
    EXPECT_FALSE(sentRegisters());
}

// The header claims 0x1000 bytes but the file holds 0x900, so the second frame carries 0x100 bytes
// padded with spaces.
TEST_F(Download, TruncatedPsExeEndsWithALineAndSetsNoRegisters) {
    const QByteArray image = pattern(0x900);
    const QString path = file(makePsExe({.pc = 0x80010000, .size = 0x1000, .image = image}));

    EXPECT_EQ(runJob(link, downloadPsExe(link, path)), TransferOutcome::Failed);

    EXPECT_EQ(port.wire(), psExeWire(0x1000, image, Registers::NotSet));
    EXPECT_EQ(host.appended.last(),
              "\t\tError! The file ended early: 000900 of 001000 bytes sent.\r");
    EXPECT_TRUE(host.messages.isEmpty());
}

// Size ffffffff with a four-byte image: one frame goes out. The end address 80010000 + ffffffff -
// 1 wraps to 8000fffe in 32 bits.
TEST_F(Download, HugeTextSizeEndsAtTheEndOfTheFile) {
    const QString path = file(makePsExe({.pc = 0x80010000, .size = 0xffffffff, .image = "tiny"}));
    EXPECT_EQ(runJob(link, downloadPsExe(link, path)), TransferOutcome::Failed);
    EXPECT_EQ(monitor.frames, 1);
    EXPECT_EQ(host.appended[0], line(path, "  address:80010000-8000fffe size:ffffffff  \r"));
    EXPECT_TRUE(host.appended.contains(
        "\t\tError! The file ended early: 000004 of ffffffff bytes sent.\r"));
    EXPECT_FALSE(sentRegisters());
}

// .text claims data at offset 0x10000, beyond the file: its header and end byte go out with no
// frame, .data is not sent, and the closing end follows one pause.
TEST_F(Download, AOutSectionPastTheEndOfTheFileEndsLikeStop) {
    const QString path = file(makeAOut(
        {.entry = 0x80010000,
         .sections = {
             {.name = ".text",
              .flags = 0x20,
              .address = 0x80010000,
              .size = 0x20,
              .rawOffset = 0x10000},
             {.name = ".data", .flags = 0x40, .address = 0x80020000, .data = pattern(4)}}}));

    EXPECT_EQ(runJob(link, downloadAOut(link, path)), TransferOutcome::Failed);

    EXPECT_EQ(port.wire(), "bwr\r" + loadHeader(0x80010000, 0x20) + End + End);
    EXPECT_EQ(
        host.appended,
        (QList<QByteArray>{line(path, " [ .text] address:80010000-8001001f size:000020\r"),
                           "\t\tError! The file ended early: 000000 of 000020 bytes sent.\r"}));
    EXPECT_EQ(host.sleeps, QList<int>{1000});
    EXPECT_EQ(host.title_, AOutDownloadTitle);
}

// Every refusal before the first byte goes out: the message, nothing sent.
TEST_F(Download, HeaderErrorsSendNothing) {
    const QByteArray aout = twoSectionAOut(pattern(16), pattern(16, 2));
    QByteArray inconsistent = aout, notExecutable = aout, manySections = aout;
    putLe16(inconsistent, 16, 72);
    putLe16(notExecutable, 18, 0x0105);
    putLe16(manySections, 2, 65535);

    struct Case {
        const char* label;
        bool psExe;
        QByteArray bytes;
        QByteArray text;
    };
    const Case cases[] = {
        {"PS-X EXE header short", true, makePsExe({}).left(135),
         " header read error. Download aborted.\r"},
        {"A-OUT file header short", false, aout.left(19),
         "\t\tError! The file header could not be read\r"},
        {"optional header size 72", false, inconsistent,
         "\t\tError! The file header and optional headers are not consistant\r"},
        {"not executable", false, notExecutable, "\t\tError! file is not an executable.\r"},
        {"optional header short", false, aout.left(60),
         "\t\tError! The option header could not be read.\r"},
        {"65535 sections in a short file", false, manySections,
         "\t\tError! File section headers ccould not be read\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        host.appended.clear();
        const QString path = file(c.bytes);
        const TransferOutcome outcome = c.psExe ? runJob(link, downloadPsExe(link, path))
                                                : runJob(link, downloadAOut(link, path));
        EXPECT_EQ(outcome, TransferOutcome::NotStarted);
        EXPECT_EQ(host.appended, QList<QByteArray>{c.text});
    }

    host.appended.clear();
    // An allocator that always returns null drives the header-table allocation failure.
    const auto noMemory = [](std::size_t) { return std::unique_ptr<char[]>(); };
    EXPECT_EQ(runJob(link, downloadAOut(link, file(aout), noMemory)), TransferOutcome::NotStarted);
    EXPECT_EQ(host.appended,
              QList<QByteArray>{"\t\tError! Cannot allocate memory for Header Table.\r"});

    // A missing file gives the same refusal for both formats, with error 2 and its text.
    for (bool psExe : {true, false}) {
        host.appended.clear();
        host.messages.clear();
        const QString missing = dir.filePath("missing.exe");
        EXPECT_EQ(psExe ? runJob(link, downloadPsExe(link, missing))
                        : runJob(link, downloadAOut(link, missing)),
                  TransferOutcome::NotStarted);
        EXPECT_EQ(host.messages, QStringList{"Can't open file " + missing +
                                             ", error = 2\n(No such file or directory)"});
        EXPECT_EQ(host.appended, QList<QByteArray>{"\t\t: Cannot open file for download.\r"});
    }
    // Across every case above, nothing reached the port and nothing was typed to the monitor.
    EXPECT_TRUE(port.writes.isEmpty());
    EXPECT_TRUE(monitor.typed.isEmpty());
}

// A pipe is refused as it is opened, before its header is read, even with a
// writer and a whole header waiting in it: it has no length and cannot seek
// to the image, and one nobody writes to would hold the download for good.
TEST_F(Download, PsExeOnAPipeIsRefusedAtTheOpen) {
    // Opening the fifo read-write and non-blocking gives it a writer without blocking; the
    // 136-byte header written into it is already waiting when the download opens the path.
    const QByteArray name = QFile::encodeName(dir.filePath("pipe"));
    ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
    const int writer = ::open(name.constData(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const QByteArray header = makePsExe({}).left(136);
    ASSERT_EQ(::write(writer, header.constData(), header.size()), header.size());

    EXPECT_EQ(runJob(link, downloadPsExe(link, QFile::decodeName(name))),
              TransferOutcome::NotStarted);
    ::close(writer);
    EXPECT_EQ(host.messages, QStringList{"Can't open file " + QFile::decodeName(name) +
                                         ", error = 6\n(not a regular file)"});
    EXPECT_EQ(host.appended, QList<QByteArray>{"\t\t: Cannot open file for download.\r"});
    EXPECT_TRUE(port.writes.isEmpty());
}

// The committed files from the cross tools, through the scripted monitor.
TEST_F(Download, RealToolOutputArrivesWhereItsHeadersSay) {
    // Real tool output: the four sections must arrive at the addresses and sizes below, their
    // bytes taken from the listed file offsets, with one pause per section.
    const QString aoutPath = fixturePath("hello-sdata.ecoff");
    const QByteArray aout = readWhole(aoutPath);
    EXPECT_EQ(runJob(link, downloadAOut(link, aoutPath)), TransferOutcome::Completed);
    struct Expected {
        quint32 address, size, offset;
    };
    const Expected sections[] = {{0x80010000, 0xb0, 0x140},
                                 {0x800100b0, 0x1030, 0x1f0},
                                 {0x800110e0, 0x40, 0x1220},
                                 {0x80011120, 0x4, 0x1260}};
    ASSERT_EQ(monitor.conversations.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(monitor.conversations[i].address, sections[i].address);
        EXPECT_EQ(monitor.conversations[i].size, sections[i].size);
        EXPECT_EQ(monitor.conversations[i].memory, aout.mid(sections[i].offset, sections[i].size));
    }
    EXPECT_TRUE(host.appended.contains(
        line(aoutPath, " [.rdata] address:800100b0-800110df size:001030\r")));
    EXPECT_EQ(host.appended.last(), "PC=8001003c, GP=00000000, SP=801ffff0\r");
    EXPECT_EQ(host.sleeps.size(), 4);

    monitor.conversations.clear();
    const QString exePath = fixturePath("hello.exe");
    EXPECT_EQ(runJob(link, downloadPsExe(link, exePath)), TransferOutcome::Completed);
    ASSERT_EQ(monitor.conversations.size(), 1);
    EXPECT_EQ(monitor.conversations[0].address, 0x80010000u);
    // The PS-X EXE's memory must equal the file after its first 2048 bytes, the header page.
    EXPECT_EQ(monitor.conversations[0].memory, readWhole(exePath).mid(2048));
    EXPECT_TRUE(monitor.typed.endsWith(registerCommands("8001003c", "80019110", "801ff000")));
}

} // namespace
