// While a download, an auto file, a paste or a memory receive has the line,
// nothing typed, pasted or started by another command goes out in the middle
// of it: typed keys are refused with a note in the state field, the commands
// that use the line with the busy message. The font command still answers.
#include "ControlIds.h"
#include "MemoryModel.h"
#include "MemoryView.h"
#include "Strings.h"
#include "TerminalView.h"
#include "TestFiles.h"
#include "WindowFixture.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <map>
#include <optional>
#include <set>

namespace kestrel::test {
namespace {

const QString TypedKeysRefused = QStringLiteral("Busy: typed keys are not sent during a transfer.");

using During = std::function<void()>;

// Calls `during` once, at the first write the port takes.
void atFirstWrite(FakeSerialPort& port, During during) {
    port.responder = [during = std::move(during), done = false](const QByteArray&) mutable {
        if (std::exchange(done, true)) return;
        during();
    };
}

class LineTaken;

struct Holder {
    const char* name;
    // Starts the operation on a freshly opened window and runs it to its
    // end; `during` runs once while it holds the line, just before the
    // operation dispatches the window's messages.
    std::function<void(LineTaken&, During)> run;
    friend void PrintTo(const Holder& h, std::ostream* os) { *os << h.name; }
};

class LineTaken : public WindowFixture, public ::testing::WithParamInterface<Holder> {
public:
    // The holder's run on a fresh window, with `during` inside it.
    void runHolder(During during) {
        window.reset();
        dialogs = ScriptedDialogs();
        open();
        port->writes.clear();
        GetParam().run(*this, std::move(during));
        QCoreApplication::processEvents();
    }

    // For the holders.
    MainDialog& w() { return *window; }
    FakeSerialPort& fake() { return *port; }
    bool ended() { return jobEnded(); }
    ScriptedDialogs& scripted() { return dialogs; }
    QString file(const QString& name, const QByteArray& bytes) { return writeFile(name, bytes); }
};

// What a command does when it comes in the middle of the holder.
enum class Answer { BusyMessage, Note, Runs };

struct Intruder {
    const char* name;
    // Posts the user's action, to be dispatched with the window's messages.
    std::function<void(MainDialog&)> post;
    Answer answer;
};

void postKey(MainDialog& w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier,
             const QString& text = {}) {
    QCoreApplication::postEvent(w.terminalView(), new QKeyEvent(QEvent::KeyPress, key, mods, text));
}

void postCommand(MainDialog& w, int command) {
    QMetaObject::invokeMethod(
        &w, [&w, command] { w.runCommand(command); }, Qt::QueuedConnection);
}

const Intruder intruders[] = {
    {"typed keys",
     [](MainDialog& w) {
         postKey(w, Qt::Key_Y, Qt::NoModifier, QStringLiteral("y"));
         postKey(w, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
         QCoreApplication::postEvent(
             w.field(FieldPort),
             new QKeyEvent(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z")));
     },
     Answer::Note},
    {"Shift+Insert paste", [](MainDialog& w) { postKey(w, Qt::Key_Insert, Qt::ShiftModifier); },
     Answer::BusyMessage},
    {"F3 auto", [](MainDialog& w) { postKey(w, Qt::Key_F3); }, Answer::BusyMessage},
    {"Shift+F3 auto again", [](MainDialog& w) { postKey(w, Qt::Key_F3, Qt::ShiftModifier); },
     Answer::BusyMessage},
    {"F4 data download", [](MainDialog& w) { postKey(w, Qt::Key_F4); }, Answer::BusyMessage},
    {"F5 executable download", [](MainDialog& w) { postKey(w, Qt::Key_F5); }, Answer::BusyMessage},
    // Its menu item is greyed: only another way (an auto file, a script) reaches it.
    {"Receive", [](MainDialog& w) { postCommand(w, CommandReceive); }, Answer::BusyMessage},
    {"F12 port settings", [](MainDialog& w) { postKey(w, Qt::Key_F12); }, Answer::BusyMessage},
    {"Ctrl+F font", [](MainDialog& w) { postKey(w, Qt::Key_F, Qt::ControlModifier); },
     Answer::Runs},
};

// The dialogs a run asked for, to tell whether a refused command opened one.
struct Requests {
    int downloads;
    int receives;
    qsizetype choosers;
    qsizetype ports;
    bool operator==(const Requests&) const = default;
    friend void PrintTo(const Requests& r, std::ostream* os) {
        *os << "downloads " << r.downloads << ", receives " << r.receives << ", choosers "
            << r.choosers << ", port settings " << r.ports;
    }
};

Requests requests(const ScriptedDialogs& d) {
    return {d.downloadRequests, d.receiveRequests, d.chooserRequests.size(), d.portRequests.size()};
}

TEST_P(LineTaken, NothingGoesOutInsideItAndEveryCommandIsRefusedVisibly) {
    runHolder([] {});
    const QByteArray undisturbed = port->wire();
    const Requests holderRequests = requests(dialogs);
    ASSERT_FALSE(undisturbed.isEmpty());
    ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('|').toStdString();

    for (const Intruder& intruder : intruders) {
        SCOPED_TRACE(intruder.name);
        QString stateDuring;
        bool busyDuring = false;
        runHolder([&] {
            busyDuring = window->link().isBusy() || window->link().isCapturing();
            intruder.post(*window);
            // Read once the action has been dispatched, before the holder
            // writes its own state.
            QMetaObject::invokeMethod(
                window.get(), [&] { stateDuring = window->field(FieldState)->text(); },
                Qt::QueuedConnection);
        });
        ASSERT_TRUE(busyDuring);
        EXPECT_EQ(port->wire(), undisturbed);
        switch (intruder.answer) {
        case Answer::BusyMessage:
            EXPECT_EQ(dialogs.messages.join('|').toStdString(),
                      strings::text(strings::UploadInProgress).toStdString());
            EXPECT_EQ(requests(dialogs), holderRequests);
            break;
        case Answer::Note:
            EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('|').toStdString();
            EXPECT_EQ(stateDuring.toStdString(), TypedKeysRefused.toStdString());
            break;
        case Answer::Runs:
            EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('|').toStdString();
            EXPECT_EQ(dialogs.fontRequests.size(), 1);
            break;
        }
        EXPECT_FALSE(window->link().isBusy());
        EXPECT_FALSE(window->link().lineHeld());
        // Once it is over, keys go out again.
        port->writes.clear();
        QTest::keyClick(window->terminalView(), Qt::Key_X);
        EXPECT_EQ(port->wire(), "x");
        window.reset();
    }
}

// The menu shows what may run: while the holder runs, only the ways to stop
// it or to leave, the font and the log items are enabled; once it is over,
// everything is again.
TEST_P(LineTaken, CommandsThatWouldCutInAreGreyedWhileItRuns) {
    const int commands[] = {
        CommandExit,      CommandAbout,         CommandFont,        CommandDownloadData,
        CommandAuto,      CommandPortSettings,  CommandClearScreen, CommandDownloadExecutable,
        CommandHelp,      CommandAutoAgain,     CommandReceive,     CommandStopReceiving,
        CommandLogToFile, CommandLogTimestamps, CommandPaste,       CommandVerifyDownloads,
        CommandMemoryView};
    // The memory view opens to show what it last read; its own reads are
    // refused while something runs.
    const std::set<int> running = {CommandExit,          CommandFont,          CommandLogToFile,
                                   CommandLogTimestamps, CommandStopReceiving, CommandMemoryView};
    std::map<int, bool> enabledDuring;
    runHolder([&] {
        for (int command : commands)
            enabledDuring[command] = window->commandAction(command)->isEnabled();
    });
    for (int command : commands) {
        EXPECT_EQ(enabledDuring[command], running.contains(command)) << command;
        EXPECT_TRUE(window->commandAction(command)->isEnabled()) << command;
    }
}

const Holder holders[] = {
    {"DataDownload",
     [](LineTaken& t, During during) {
         t.scripted().downloadAnswer =
             DownloadRequest{t.file(QStringLiteral("data.bin"), QByteArray(3 * FrameSize, 'd')),
                             QStringLiteral("80010000")};
         answerLikeTheMonitor(t.fake(), [during](int frames) {
             if (frames == 1) during();
         });
         t.w().runCommand(CommandDownloadData);
         EXPECT_TRUE(t.ended());
     }},
    {"ExecutableDownload",
     [](LineTaken& t, During during) {
         t.scripted().chosenFile = fixturePath(QStringLiteral("hello.exe"));
         answerLikeTheMonitor(t.fake(), [during](int frames) {
             if (frames == 1) during();
         });
         // Once out of binary mode the monitor echoes what it is typed (the
         // start registers), a CR as CR LF, and prompts again.
         t.fake().responder = [&port = t.fake(), binary = t.fake().responder, echoing = false,
                               afterFrame = false](const QByteArray& written) mutable {
             if (echoing) {
                 port.deliver(QByteArray(written).replace("\r", "\r\n>>"));
                 return;
             }
             binary(written);
             // 0x03 ends binary mode, unless it is the sum of the frame
             // just sent.
             echoing = written == "\x03" && !afterFrame;
             afterFrame = written.size() == FrameSize;
         };
         t.w().runCommand(CommandDownloadExecutable);
         EXPECT_TRUE(t.ended());
         EXPECT_TRUE(t.w().terminalView()->terminalText().contains("Registers set:"));
     }},
    {"AutoFile",
     [](LineTaken& t, During during) {
         t.scripted().chosenFile = t.file(QStringLiteral("boot.sio"), "sr epc 80010000\r");
         atFirstWrite(t.fake(), std::move(during));
         t.w().runCommand(CommandAuto);
         EXPECT_TRUE(t.ended());
     }},
    {"Paste",
     [](LineTaken& t, During during) {
         QGuiApplication::clipboard()->setText(QStringLiteral("ls\ndr\n"));
         atFirstWrite(t.fake(), std::move(during));
         t.w().runCommand(CommandPaste);
         EXPECT_TRUE(t.ended());
     }},
    // The block has been asked for and is on its way: the capture takes
    // everything that arrives.
    {"MemoryReceive",
     [](LineTaken& t, During during) {
         t.scripted().receiveAnswer =
             ReceiveRequest{t.file(QStringLiteral("block.bin"), {}), QStringLiteral("80010000"),
                            QStringLiteral("10")};
         t.fake().responder = [&port = t.fake()](const QByteArray& written) {
             if (written == "brd\r") port.deliver("brd\r\nbinary");
         };
         t.w().runCommand(CommandReceive);
         ASSERT_TRUE(t.ended());
         ASSERT_TRUE(t.w().link().isCapturing());
         during();
         QCoreApplication::processEvents();
         t.fake().deliver(QByteArray(16, 'm') + "\r\n>>");
         t.w().link().takeReceived();
         EXPECT_FALSE(t.w().link().isCapturing());
     }},
    // The memory view reads a block through the window's jobs.
    {"MemoryView",
     [](LineTaken& t, During during) {
         t.w().runCommand(CommandMemoryView);
         MemoryView* view = t.w().memoryView();
         ASSERT_NE(view, nullptr);
         view->addressField()->setText(QStringLiteral("80010000"));
         view->lengthField()->setText(QStringLiteral("10"));
         t.fake().responder = [&port = t.fake(), during, header = std::optional<QByteArray>()](
                                  const QByteArray& written) mutable {
             if (written == "brd\r") {
                 port.deliver("brd\r\nbinary");
                 header.emplace();
                 return;
             }
             if (!header) return;
             *header += written;
             if (header->size() != 9) return;
             // The block comes once what the user did meanwhile has been
             // dispatched.
             during();
             QMetaObject::invokeMethod(
                 &port, [&port] { port.deliver(QByteArray(16, 'm') + "\r\n>>"); },
                 Qt::QueuedConnection);
         };
         view->read();
         EXPECT_TRUE(t.ended());
         EXPECT_EQ(view->model().size(), 16) << view->statusText().toStdString();
         view->close();
     }},
};

INSTANTIATE_TEST_SUITE_P(Window, LineTaken, ::testing::ValuesIn(holders),
                         [](const auto& info) { return std::string(info.param.name); });

using PasteStop = WindowFixture;

// A paste holds the line like a transfer, so Stop says it was aborted: it
// then ends before its next byte. A Stop from before it does not count.
TEST_F(PasteStop, StopEndsAPasteBeforeItsNextByte) {
    open();
    QGuiApplication::clipboard()->setText(QStringLiteral("abcdef"));
    window->host().clearTerminal();
    port->writes.clear();
    atFirstWrite(*port, [&] {
        QMetaObject::invokeMethod(window->stopButton(), &QPushButton::click, Qt::QueuedConnection);
    });
    window->runCommand(CommandPaste);
    ASSERT_TRUE(jobEnded());
    EXPECT_EQ(port->wire(), "a");
    EXPECT_TRUE(window->terminalView()->terminalText().contains("CURRENT FILE TRANSFER ABORTED"))
        << window->terminalView()->terminalText().constData();
    EXPECT_FALSE(window->link().isBusy());

    port->responder = {};
    port->writes.clear();
    window->runCommand(CommandPaste);
    ASSERT_TRUE(jobEnded());
    EXPECT_EQ(port->wire(), "abcdef");
}

} // namespace
} // namespace kestrel::test
