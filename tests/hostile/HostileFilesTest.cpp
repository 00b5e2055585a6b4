// Broken and hostile files handed to the window: executables whose headers
// lie, auto files of nothing or of junk, receive targets that cannot be
// written. Each gives a message or a terminal line and leaves nothing held.
#include "ExeFiles.h"
#include "FileAccess.h"
#include "FileModes.h"
#include "JobEnded.h"
#include "TerminalView.h"
#include "WindowOnSimulator.h"

#include <QElapsedTimer>

#include <QCoreApplication>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel::test {
namespace {

class HostileFiles : public WindowOnSimulator {
protected:
    // Runs one command on a file and checks that it let go of everything.
    void runOn(int command, const QString& path) {
        window->host().clearTerminal();
        dialogs.messages.clear();
        dialogs.chosenFile = path;
        QElapsedTimer timer;
        timer.start();
        runTimed(command);
        EXPECT_TRUE(kestrel::test::jobEnded(*window));
        EXPECT_LT(timer.elapsed(), 4000);
        expectReleased();
        ExclusiveFile closed;
        if (QFileInfo::exists(path)) {
            EXPECT_EQ(closed.open(path, ExclusiveFile::Mode::Read), FileErrorCategory::None);
        }
    }
};

TEST_F(HostileFiles, ExecutablesWhoseHeadersLieEndWithALine) {
    start({});
    const SectionContents text{
        .name = ".text", .flags = 0x20, .address = 0x80010000, .data = kestrel::test::pattern(16)};
    SectionContents offsetPastEnd = text;
    offsetPastEnd.rawOffset = 0x7ffffff0;
    SectionContents sizePastEnd = text;
    sizePastEnd.size = 0x10000000;
    AOutContents inconsistent{.sections = {text}};
    inconsistent.optionalHeaderSize = 72;

    struct Case {
        const char* label;
        QByteArray bytes;
        QByteArray line;
    };
    const Case cases[] = {
        {"text size ffffffff",
         makePsExe({.size = 0xffffffff, .image = kestrel::test::pattern(100)}),
         "Error! The file ended early: 000064 of ffffffff bytes sent."},
        {"65535 sections", makeAOut({.sections = {text}, .sectionCount = 65535}),
         "Error! File section headers ccould not be read"},
        {"section offset past the end", makeAOut({.sections = {offsetPastEnd}}),
         "Error! The file ended early: 000000 of 000010 bytes sent."},
        {"section size past the end", makeAOut({.sections = {sizePastEnd}}),
         "Error! The file ended early: 000010 of 10000000 bytes sent."},
        {"optional header size 72", makeAOut(inconsistent),
         "Error! The file header and optional headers are not consistant"},
        {"A-OUT magic alone", QByteArray("\x62\x01", 2),
         "Error! The file header could not be read"},
        {"S-Format in two bytes", "S1", ": S-Format."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        runOn(CommandDownloadExecutable, writeFile(QString::fromLatin1(c.label), c.bytes));
        EXPECT_TRUE(terminalText().contains(c.line)) << terminalText().constData();
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('|').toStdString();
    }
    // Files of 0 to 7 bytes are too short to be a PS-X EXE.
    for (int size = 0; size < 8; ++size) {
        SCOPED_TRACE(size);
        runOn(CommandDownloadExecutable,
              writeFile(QStringLiteral("short%1").arg(size), QByteArray("PS-X EXE").left(size)));
        EXPECT_TRUE(terminalText().contains(": Not a PlayStation executable"))
            << terminalText().constData();
    }
    EXPECT_TRUE(typeAndSeePrompt("dr")) << terminalText().constData();
}

TEST_F(HostileFiles, AutoFilesOfNothingOrJunkRunToTheirEnd) {
    start({});
    QByteArray junk;
    for (int i = 0; i < 3000; ++i)
        junk += static_cast<char>((i * 131 + 7) & 0xff);
    struct Case {
        const char* label;
        QByteArray bytes;
    };
    for (const Case& c : {Case{"empty", {}}, Case{"zero bytes", QByteArray(4096, '\0')},
                          Case{"binary junk", junk}}) {
        SCOPED_TRACE(c.label);
        runOn(CommandAuto, writeFile(QString::fromLatin1(c.label), c.bytes));
        EXPECT_EQ(field(FieldTask), "Auto file completed.");
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('|').toStdString();
    }
    EXPECT_TRUE(typeAndSeePrompt("dr")) << terminalText().constData();
}

// A named pipe that nobody else opens. Should the window wait on it, the
// pipe is opened from both ends after a few seconds and closed again (and
// again while the test lasts), so the test fails instead of hanging: a reader then finds the end of
// the pipe, a writer a broken pipe (reported, not fatal, while the pipe lives).
class UnopenedPipe {
public:
    explicit UnopenedPipe(const QString& path) : path_(QFile::encodeName(path)) {
        ok_ = ::mkfifo(path_.constData(), 0600) == 0;
        savedSignal_ = std::signal(SIGPIPE, SIG_IGN);
        if (ok_) guard_ = std::thread([this] { guard(); });
    }
    ~UnopenedPipe() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        if (guard_.joinable()) guard_.join();
        std::signal(SIGPIPE, savedSignal_);
        ::unlink(path_.constData());
    }
    UnopenedPipe(const UnopenedPipe&) = delete;
    UnopenedPipe& operator=(const UnopenedPipe&) = delete;

    bool ok() const { return ok_; }
    // The window had to be let go.
    bool released() const { return released_; }

private:
    void guard() {
        std::unique_lock lock(mutex_);
        auto wait = std::chrono::milliseconds(3000);
        // Again and again: a window that opens the pipe twice waits twice.
        while (!wake_.wait_for(lock, wait, [this] { return done_; })) {
            released_ = true;
            wait = std::chrono::milliseconds(100);
            if (const int fd = ::open(path_.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC); fd >= 0)
                ::close(fd);
        }
    }

    QByteArray path_;
    bool ok_ = false;
    void (*savedSignal_)(int) = SIG_DFL;
    std::thread guard_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::atomic<bool> released_ = false;
};

// A pipe or a device where a file to download, an auto file or the log is
// wanted is refused at once with the reason, from the dialogs and from an
// auto file's local commands alike; nothing goes to the console. PIPE is a
// named pipe nobody opens, which a blocking open would wait on for good.
TEST_F(HostileFiles, PipesAndDevicesAreRefusedAtOnce) {
    start({});
    const QString pipe = dir.filePath("pipe");
    const QString notRegular =
        QStringLiteral("Can't open file %1, error = 6\n(not a regular file)");
    struct Case {
        const char* label;
        int command;
        QString file;
        QByteArray autoLine; // run from an auto file when given
        QString message;     // %1 is the file
    };
    const Case cases[] = {
        {"data file", CommandDownloadData, pipe, {}, notRegular},
        {"device as data file", CommandDownloadData, "/dev/zero", {}, notRegular},
        {"executable", CommandDownloadExecutable, pipe, {}, "Can't open file %1, error = 6\n"},
        {"auto file", CommandAuto, pipe, {}, notRegular},
        {"device as auto file", CommandAuto, "/dev/zero", {}, notRegular},
        {"local load", CommandAuto, pipe, "local load pipe\r", "Can't open file %1, error = 6\n"},
        {"local dload", CommandAuto, pipe, "local dload pipe 80010000\r", notRegular},
        {"log", CommandLogToFile, pipe, {}, "Cannot open the log %1 (not a regular file)."},
        {"receive target",
         CommandReceive,
         pipe,
         {},
         "Can't open file %1, error = 1\n(No such device or address)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const UnopenedPipe unopened(pipe);
        ASSERT_TRUE(unopened.ok());
        dialogs.messages.clear();
        dialogs.chosenFile = c.autoLine.isEmpty() ? c.file : writeFile("boot.sio", c.autoLine);
        dialogs.chosenSaveFile = c.file;
        dialogs.downloadAnswer = DownloadRequest{c.file, QStringLiteral("80010000")};
        dialogs.receiveAnswer = ReceiveRequest{c.file, QStringLiteral("80010000"), "10"};
        const qint64 took = runTimed(c.command);
        EXPECT_FALSE(unopened.released()) << "the window waited on the pipe";
        EXPECT_LT(took, 2000);
        EXPECT_EQ(dialogs.messages.join('|').toStdString(), c.message.arg(c.file).toStdString());
        expectReleased();
    }
    EXPECT_EQ(sim->report().counter("binary-writes"), 0u);
    EXPECT_EQ(sim->report().counter("binary-reads"), 0u);
    EXPECT_TRUE(typeAndSeePrompt("dr")) << terminalText().constData();
}

// A directory with a fresh tmpfs on it; empty when mounting is not permitted.
class Mounted {
public:
    Mounted(const QString& path, unsigned long flags, const char* options)
        : path_(QFile::encodeName(path)) {
        mounted_ = ::mount("tmpfs", path_.constData(), "tmpfs", flags, options) == 0;
    }
    ~Mounted() {
        if (mounted_) ::umount2(path_.constData(), MNT_DETACH);
    }
    bool ok() const { return mounted_; }

private:
    QByteArray path_;
    bool mounted_ = false;
};

TEST_F(HostileFiles, ReceiveIntoAFullDiskStopsWithAMessageAndClosesTheFile) {
    const QString disk = dir.filePath("disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    Mounted tmpfs(disk, 0, "size=64k");
    if (!tmpfs.ok()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    start({});
    const QString target = disk + "/block.bin";
    // 128 KiB of the monitor's memory into 64 KiB of disk.
    dialogs.receiveAnswer =
        ReceiveRequest{target, QStringLiteral("80010000"), QStringLiteral("20000")};
    window->runCommand(CommandReceive);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.messages.isEmpty(); }, 5000));
    const QString partial = target + ".partial";
    EXPECT_TRUE(dialogs.messages[0].startsWith("Can't write file " + partial + ": No space left"))
        << dialogs.messages[0].toStdString();
    EXPECT_TRUE(field(FieldTask).startsWith("Receive failed: ")) << field(FieldTask).toStdString();
    expectReleased();
    ExclusiveFile closed;
    EXPECT_EQ(closed.open(partial, ExclusiveFile::Mode::Read), FileErrorCategory::None);
    EXPECT_FALSE(QFileInfo::exists(target)) << "only a whole block becomes the file";
    // The count the user is told is what the file holds, to the byte.
    const QString held = QString::number(QFileInfo(partial).size());
    EXPECT_TRUE(dialogs.messages[0].contains("stopped after " + held + " of 131072 bytes"))
        << dialogs.messages[0].toStdString();
    // The rest of the block still reaches the terminal, then the prompt.
    EXPECT_TRUE(typeAndSeePrompt("dr"));
    // A second receive is not refused as if one were still running.
    dialogs.messages.clear();
    dialogs.receiveAnswer = ReceiveRequest{dir.filePath("small.bin"), "80010000", "10"};
    window->runCommand(CommandReceive);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field(FieldTask) == "Received 16 bytes."; }, 3000))
        << field(FieldTask).toStdString();
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('|').toStdString();
}

TEST_F(HostileFiles, ReceiveIntoADirectoryWithoutWritePermissionSaysSo) {
    const QString locked = dir.filePath("locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    start({});
    const QString target = locked + "/block.bin";
    dialogs.receiveAnswer =
        ReceiveRequest{target, QStringLiteral("80010000"), QStringLiteral("10")};
    {
        // Root too is refused by the folder's mode, as anyone else.
        const FileModesBindEveryone modesBind;
        ASSERT_TRUE(modesBind.ok());
        window->runCommand(CommandReceive);
    }
    EXPECT_EQ(dialogs.messages,
              QStringList{"Can't open file " + target + ", error = 5\n(Permission denied)"});
    expectReleased();
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(sim->report().counter("binary-reads"), 0u);
}

} // namespace
} // namespace kestrel::test
