// The key filter: bound keys run commands, typed characters go to the console
// one byte each as they are typed, Escape and the other ways out ask first.
#include "ControlIds.h"
#include "LocalCommand.h"
#include "MemoryView.h"
#include "Strings.h"
#include "TerminalView.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace kestrel::test {
namespace {

using KeyFilterTest = WindowFixture;

// Each case clicks one bound key on the terminal view with freshly reset dialogs and writes. It
// then checks four things: the key's command reached its dialog or view; no byte went to the port;
// the terminal text is unchanged; and no job or held line is left behind.
TEST_F(KeyFilterTest, BoundKeysRunTheirCommandsAndSendNothing) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        // Predicate over the dialogs the key produced. It is true only when the command for this
        // key ran, judged by the request it recorded (or, for F6, by the memory view being shown).
        std::function<bool(const ScriptedDialogs&)> ran;
    };
    const Case cases[] = {
        {"F12 port settings", Qt::Key_F12, Qt::NoModifier,
         [](const ScriptedDialogs& d) { return d.portRequests.size() == 1; }},
        {"F4 data download", Qt::Key_F4, Qt::NoModifier,
         [](const ScriptedDialogs& d) { return d.downloadRequests == 1; }},
        {"F5 executable download", Qt::Key_F5, Qt::NoModifier,
         [](const ScriptedDialogs& d) {
             // F5 and F3 both open the file chooser, so the filter passed to it tells them apart:
             // the executable filter for F5, a filter naming *.sio for F3.
             return d.chooserRequests.size() == 1 &&
                    d.chooserRequests[0].filter == ExecutableFileFilter;
         }},
        {"F3 auto", Qt::Key_F3, Qt::NoModifier,
         [](const ScriptedDialogs& d) {
             return d.chooserRequests.size() == 1 &&
                    d.chooserRequests[0].filter.contains(QStringLiteral("*.sio"));
         }},
        {"Shift+F3 auto again", Qt::Key_F3, Qt::ShiftModifier,
         [](const ScriptedDialogs& d) {
             // The case expects no chooser and exactly one message, so Shift+F3 here never asks
             // for a file.
             return d.chooserRequests.isEmpty() && d.messages.size() == 1;
         }},
        {"F6 memory view", Qt::Key_F6, Qt::NoModifier,
         [this](const ScriptedDialogs&) {
             return window->memoryView() && window->memoryView()->isVisible();
         }},
        {"Ctrl+F font", Qt::Key_F, Qt::ControlModifier,
         [](const ScriptedDialogs& d) { return d.fontRequests.size() == 1; }},
        {"Ctrl+Alt+D help", Qt::Key_D, Qt::ControlModifier | Qt::AltModifier,
         [](const ScriptedDialogs& d) {
             return d.helpTexts.size() == 1 && d.helpTexts[0].contains(QStringLiteral("F12")) &&
                    d.helpTexts[0].contains(QStringLiteral("README"));
         }},
    };
    // One window serves all cases. Only the dialogs and the recorded writes are reset per key, so
    // state such as an opened memory view carries over to later cases.
    open();
    for (const Case& c : cases) {
        dialogs = ScriptedDialogs();
        port->writes.clear();
        // Snapshot taken before the key, so any text the command printed would show as a
        // difference.
        const QByteArray before = window->terminalView()->terminalText();
        QTest::keyClick(window->terminalView(), c.key, c.mods);
        EXPECT_TRUE(c.ran(dialogs)) << c.name;
        EXPECT_TRUE(port->writes.isEmpty()) << c.name;
        EXPECT_EQ(window->terminalView()->terminalText(), before) << c.name;
        // A bound command that finished must leave the link idle and the line free; otherwise
        // typed keys after it would be refused.
        EXPECT_FALSE(window->link().isBusy()) << c.name;
        EXPECT_FALSE(window->link().lineHeld()) << c.name;
    }
}

TEST_F(KeyFilterTest, TypedCharactersGoOutOneByteEachAsTheyAreTyped) {
    open();
    // Local echo on: the view edits as keys are typed (a device that does not
    // echo).
    window->setLocalEcho(true);
    // Starting from an empty terminal lets the exact text be compared, e.g. "ls\r\n" after l, s,
    // Return.
    window->host().clearTerminal();
    TerminalView* view = window->terminalView();
    QTest::keyClick(view, Qt::Key_L);
    EXPECT_EQ(port->writes, QList<QByteArray>{"l"}); // sent at once, not at Return
    QTest::keyClick(view, Qt::Key_S);
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(port->writes, (QList<QByteArray>{"l", "s", "\r"}));
    // Return goes out as the single byte "\r" while the view shows a full line break "\r\n".
    EXPECT_EQ(view->terminalText(), "ls\r\n");

    // Only the writes are cleared; the view keeps "ls\r\n", which the later prefix check relies
    // on.
    port->writes.clear();
    QTest::keyClicks(view, "ab");
    QTest::keyClick(view, Qt::Key_Backspace);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    // Built by hand with its text "L", so the byte sent comes from the event's character rather
    // than from the bare key code.
    QKeyEvent upper(QEvent::KeyPress, Qt::Key_L, Qt::ShiftModifier, QStringLiteral("L"));
    QCoreApplication::sendEvent(view, &upper);
    // U+00E9 is expected on the wire as the single byte 0xe9, not as a two-byte sequence.
    QKeyEvent latin1(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, QStringLiteral("\u00e9"));
    QCoreApplication::sendEvent(view, &latin1);
    // Each keystroke is its own write: Backspace becomes 0x08, Ctrl+C 0x03, Ctrl+Z 0x1a.
    EXPECT_EQ(port->writes, (QList<QByteArray>{"a", "b", "\b", "\x03", "\x1a", "L", "\xe9"}));
    // The view's own editing removed the b.
    EXPECT_TRUE(view->terminalText().startsWith("ls\r\na")) << view->terminalText().constData();
    // The view shows "a" after the line break, and the b rubbed out by Backspace appears nowhere
    // in the text.
    EXPECT_FALSE(view->terminalText().contains('b'));
}

// Backspace goes to the console as byte 8 and the view deletes the character
// before its caret, whichever of the window's widgets has the key: the
// console's echo of it arrives alone and the received-text filter drops it,
// so without this the view would keep the character the console rubbed out.
TEST_F(KeyFilterTest, BackspaceDeletesTheCharacterBeforeTheCaretInTheView) {
    struct Case {
        const char* name;
        bool localEcho;
        // Picks the widget that receives the Backspace; every other key in the case still goes to
        // the terminal view.
        std::function<QWidget*(MainDialog&)> backspaceFrom;
    };
    const Case cases[] = {
        {"console echo, in the view", false, [](MainDialog& w) { return w.terminalView(); }},
        {"console echo, on Stop", false, [](MainDialog& w) -> QWidget* { return w.stopButton(); }},
        {"console echo, in a status field", false,
         [](MainDialog& w) -> QWidget* { return w.field(FieldTask); }},
        {"local echo, in the view", true, [](MainDialog& w) { return w.terminalView(); }},
    };
    // Each case opens its own window and resets it at the end, so the echo mode and the responder
    // never leak between cases.
    for (const Case& c : cases) {
        open();
        window->setLocalEcho(c.localEcho);
        window->host().clearTerminal();
        // A monitor echoes each byte as it comes, Return as a line break.
        port->responder = [this, echo = !c.localEcho](const QByteArray& written) {
            if (echo) port->deliver(written == "\r" ? QByteArray("\r\n") : written);
        };
        // After each key, readyRead is emitted and events are processed, so the console's echo
        // lands before the next key is typed and the view sees keys and echoes in order.
        auto type = [this](QWidget* widget, Qt::Key key) {
            QTest::keyClick(widget, key);
            emit port->readyRead();
            QCoreApplication::processEvents();
        };
        TerminalView* view = window->terminalView();
        type(view, Qt::Key_D);
        type(view, Qt::Key_X);
        type(c.backspaceFrom(*window), Qt::Key_Backspace);
        type(view, Qt::Key_R);
        type(view, Qt::Key_Return);
        EXPECT_EQ(port->writes, (QList<QByteArray>{"d", "x", "\b", "r", "\r"})) << c.name;
        // Traced: d and x show, Backspace removes x, r follows, Return adds "\r\n", giving
        // "dr\r\n" in every case.
        EXPECT_EQ(view->terminalText(), "dr\r\n") << c.name;
        window.reset();
    }
}

// Arrow, editing, function, Tab and Shift keys produce no character, and neither does Alt+X. None
// of them may write to the port or ask a question.
TEST_F(KeyFilterTest, KeysWithoutACharacterSendNothing) {
    open();
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Up, Qt::Key_Delete, Qt::Key_F1, Qt::Key_Home,
                        Qt::Key_Tab, Qt::Key_Shift})
        QTest::keyClick(window->terminalView(), key);
    QTest::keyClick(window->terminalView(), Qt::Key_X, Qt::AltModifier);
    EXPECT_TRUE(port->writes.isEmpty());
    EXPECT_TRUE(dialogs.questions.isEmpty());
}

TEST_F(KeyFilterTest, TypingOnAClosedPortSendsNothingButShowsTheKeysWithLocalEcho) {
    open();
    window->setLocalEcho(true);
    window->host().clearTerminal();
    // The port is closed after the window opened, so typing meets a closed line.
    port->setPortOpen(false);
    QTest::keyClicks(window->terminalView(), "hi");
    EXPECT_TRUE(port->writes.isEmpty());
    EXPECT_TRUE(dialogs.messages.isEmpty());
    // Local echo still shows the keys, and the closed port produces neither writes nor a message.
    EXPECT_EQ(window->terminalView()->terminalText(), "hi");
}

TEST_F(KeyFilterTest, WithoutLocalEchoTheViewWaitsForTheConsole) {
    open();
    window->host().clearTerminal();
    QTest::keyClicks(window->terminalView(), "hi");
    EXPECT_EQ(port->writes, (QList<QByteArray>{"h", "i"}));
    // Without local echo the typed bytes go out, but the view stays empty.
    EXPECT_TRUE(window->terminalView()->terminalText().isEmpty());
    // Stands for the console's echo arriving, which is what finally shows the text.
    window->host().appendToTerminal("hi");
    EXPECT_EQ(window->terminalView()->terminalText(), "hi");
}

TEST_F(KeyFilterTest, AFailingPortIsReportedOncePerKeystroke) {
    open();
    port->failOutput = true;
    QTest::keyClicks(window->terminalView(), "ab");
    // Two keys give two identical SendFailed messages, one for each failed write.
    EXPECT_EQ(dialogs.messages, QStringList(2, strings::text(strings::SendFailed)));
    EXPECT_EQ(window->field(FieldState)->text(), "Comms failure.");
}

TEST_F(KeyFilterTest, ReturnInAStatusFieldDoesNothing) {
    open();
    QLineEdit* status = window->field(FieldPort);
    const QString before = status->text();
    QTest::keyClick(status, Qt::Key_Return);
    QTest::keyClick(window->stopButton(), Qt::Key_Return);
    // Lets any queued close or click run before the checks, so a deferred reaction would be
    // caught.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(dialogs.questions.isEmpty());
    EXPECT_TRUE(port->writes.isEmpty());
    EXPECT_EQ(status->text(), before);
}

// Each way of leaving asks "Quit Kestrel?"; No leaves everything as it was,
// Yes closes the port and the window.
TEST_F(KeyFilterTest, EveryWayOutAsksTheQuitQuestion) {
    struct Case {
        const char* name;
        std::function<void(MainDialog&)> leave;
    };
    const Case cases[] = {
        {"Escape in the terminal",
         [](MainDialog& w) { QTest::keyClick(w.terminalView(), Qt::Key_Escape); }},
        {"Escape in a status field",
         [](MainDialog& w) { QTest::keyClick(w.field(FieldTask), Qt::Key_Escape); }},
        {"Exit item", [](MainDialog& w) { w.commandAction(CommandExit)->trigger(); }},
        {"Alt+F4",
         [](MainDialog& w) { QTest::keyClick(w.terminalView(), Qt::Key_F4, Qt::AltModifier); }},
        {"close box", [](MainDialog& w) { w.close(); }},
    };
    for (const Case& c : cases) {
        // Every way out is tried with No and then with Yes, each time on a fresh window.
        for (bool yes : {false, true}) {
            open();
            // Text put in the view beforehand, so an answer of No can be shown to leave it
            // untouched.
            window->terminalView()->appendChunk("kept\r");
            const QByteArray text = window->terminalView()->terminalText();
            dialogs.answerYes = yes;
            dialogs.questions.clear();
            c.leave(*window);
            // Yes may close the window only once events are processed, so the checks come after
            // this.
            QCoreApplication::processEvents();
            EXPECT_EQ(dialogs.questions, QStringList{"Quit Kestrel?"}) << c.name;
            EXPECT_TRUE(port->writes.isEmpty()) << c.name;
            // Yes both hides the window and closes the port; No leaves both as they were.
            EXPECT_EQ(window->isVisible(), !yes) << c.name << " yes=" << yes;
            EXPECT_EQ(port->portOpen(), !yes) << c.name << " yes=" << yes;
            if (!yes) {
                EXPECT_EQ(window->terminalView()->terminalText(), text) << c.name;
                EXPECT_FALSE(window->link().lineHeld()) << c.name;
            }
            window.reset();
        }
    }
}

// The auto file holds "local quit" followed by another line. That later line still shows, and the
// window then closes with no question once events are processed.
TEST_F(KeyFilterTest, LocalQuitEndsWithoutTheQuestionOnceTheAutoFileHasRun) {
    open();
    const QString path =
        writeFile(QStringLiteral("bye.sio"), "local quit\r\nlocal echo still running\r\n");
    dialogs.chosenFile = path;
    QTest::keyClick(window->terminalView(), Qt::Key_F3);
    ASSERT_TRUE(jobEnded());
    EXPECT_TRUE(window->terminalView()->terminalText().contains("still running"));
    EXPECT_TRUE(dialogs.questions.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(port->portOpen());
}

TEST_F(KeyFilterTest, TabMovesTheFocusAndSendsNothing) {
    open();
    // The window must be active before focus can move, so the test waits for it first.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->terminalView()->setFocus();
    QTest::keyClick(window->terminalView(), Qt::Key_Tab);
    // Tab moves focus from the terminal view to the Stop button instead of sending a tab byte.
    EXPECT_EQ(QApplication::focusWidget(), window->stopButton());
    EXPECT_TRUE(port->writes.isEmpty());
}

TEST_F(KeyFilterTest, QuittingDuringADownloadClosesOnceItHasReturned) {
    open();
    // Five frames of 'd' bytes, so the wire can be searched for whole frames to count how many
    // went out.
    const QString path = writeFile(QStringLiteral("data.bin"), QByteArray(5 * FrameSize, 'd'));
    dialogs.downloadAnswer = DownloadRequest{path, QStringLiteral("80010000")};
    dialogs.answerYes = true;
    bool visibleWhenAsked = false;
    bool busyWhenAsked = false;
    // Runs when the question is asked and records whether the window was still shown and the link
    // still busy at that moment.
    dialogs.onQuestion = [&] {
        visibleWhenAsked = window->isVisible();
        busyWhenAsked = window->link().isBusy();
    };
    // The user presses Escape while the second frame is on its way.
    answerLikeTheMonitor(*port, [&](int frames) {
        // Escape is posted after the first frame's answer, so it is dispatched while the download
        // is still running.
        if (frames == 1)
            QCoreApplication::postEvent(
                window->terminalView(),
                new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    });

    QTest::keyClick(window->terminalView(), Qt::Key_F4);
    ASSERT_TRUE(jobEnded());

    EXPECT_EQ(dialogs.questions, QStringList{"Quit Kestrel?"});
    EXPECT_TRUE(visibleWhenAsked);
    EXPECT_TRUE(busyWhenAsked);
    // The download stopped early but finished its conversation.
    const QByteArray wire = port->wire();
    // Fewer than five frames of 'd' reached the wire, yet the conversation still ends with
    // "\x03\r".
    EXPECT_LT(wire.count(QByteArray(FrameSize, 'd')), 5);
    // On failure, the last bytes are shown in hex to keep control bytes readable.
    EXPECT_TRUE(wire.endsWith("\x03\r")) << wire.right(8).toHex().constData();
    EXPECT_FALSE(window->link().isBusy());
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(port->portOpen());
}

TEST_F(KeyFilterTest, QuittingWhileAKeystrokeIsBeingSentWaitsForIt) {
    open();
    dialogs.answerYes = true;
    bool openWhenAsked = false;
    dialogs.onQuestion = [&] { openWhenAsked = port->portOpen(); };
    // Escape is queued before x is clicked. The test then requires the question to come while the
    // port is still open, and x to be written exactly once before the close.
    QCoreApplication::postEvent(window->terminalView(),
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    QTest::keyClick(window->terminalView(), Qt::Key_X);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.questions.size(), 1);
    EXPECT_TRUE(openWhenAsked);
    EXPECT_EQ(port->writes, QList<QByteArray>{"x"});
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(port->portOpen());
}

TEST_F(KeyFilterTest, StopButtonAndItsMnemonicStopATransfer) {
    open();
    // The hold is kept in an optional so it lives to the end of the test and keeps the link busy
    // for both Stop attempts.
    std::optional<TransferHold> running;
    running.emplace(window->link(), TransferHold::Kind::Busy);
    window->host().clearTerminal();
    window->stopButton()->click();
    EXPECT_TRUE(window->link().isAborting());
    EXPECT_TRUE(window->terminalView()->terminalText().contains("CURRENT FILE TRANSFER ABORTED"));
    // Clears the first abort so the mnemonic's own abort can be observed.
    window->link().clearAbort();
    // Alt+S reaches the button only in the active window, hence the wait.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window->terminalView(), Qt::Key_S, Qt::AltModifier);
    // A mnemonic presses the button visibly: the click comes a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->link().isAborting(); }, 2000));
    EXPECT_TRUE(port->writes.isEmpty());
}

} // namespace
} // namespace kestrel::test
