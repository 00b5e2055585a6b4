// Start-up, the stored size, the layout and the menu of the main window.
#include "AppIdentity.h"
#include "ControlIds.h"
#include "Pty.h"
#include "QtSerialPortComponent.h"
#include "Strings.h"
#include "TerminalFilter.h"
#include "TerminalView.h"
#include "WindowFixture.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <thread>

namespace kestrel::test {
namespace {

using MainDialogTest = WindowFixture;

// The default port text reads COM1:9600,n,8,1, and the terminal must hold exactly one line: it
// starts with the version banner and is closed by the only CR LF.
TEST_F(MainDialogTest, StartUpFillsTheWindowAndOpensThePort) {
    open();
    EXPECT_EQ(window->windowTitle(), "Kestrel v" + shortVersion());
    EXPECT_EQ(window->field(FieldPort)->text(), "COM1:9600,n,8,1");
    EXPECT_EQ(window->field(FieldCounter)->text(), "Direct connect.");
    EXPECT_TRUE(port->portOpen());
    EXPECT_FALSE(window->link().lineHeld());
    EXPECT_TRUE(dialogs.messages.isEmpty());
    const QByteArray text = window->terminalView()->terminalText();
    EXPECT_TRUE(text.startsWith("Kestrel v" + shortVersion().toLatin1())) << text.constData();
    EXPECT_TRUE(text.endsWith("\r\n"));
    EXPECT_EQ(text.count("\r\n"), 1);
    // Qt gives focus only inside the active window, so the focus check is waived when the test
    // platform leaves the window inactive.
    EXPECT_TRUE(window->terminalView()->hasFocus() || !window->isActiveWindow());

    // Every control answers to its ID.
    for (int id : {1000, 1004, 1005, 1006, 1007, 1008, 1009, 1010})
        EXPECT_NE(findControl<QWidget>(window.get(), id), nullptr) << id;
    // The progress bar runs from 0 to 1000, not 0 to 100.
    EXPECT_EQ(window->progressBar()->minimum(), 0);
    EXPECT_EQ(window->progressBar()->maximum(), 1000);
    EXPECT_EQ(window->stopButton()->text(), "&Stop");
    // Of the IDs found above, these five must be read-only; 1007 and 1009 are only looked up.
    for (int id : {1004, 1005, 1006, 1008, 1010})
        EXPECT_TRUE(window->field(id)->isReadOnly());
}

// Port Settings is a modal dialog with an event loop of its own. The
// console's text goes on showing behind it, held to the view's bound, and
// nothing piles up in the port while the user takes their time.
TEST_F(MainDialogTest, TheTerminalGoesOnWhilePortSettingsIsOpen) {
    // open() returns an error text, and an empty one is required before the pseudo-terminal is
    // used.
    sim::Pty pty;
    ASSERT_EQ(pty.open(), "");
    // A real serial component is pointed at the pseudo-terminal's slave device in place of a named
    // port. The fixture's window is then replaced by one built on it.
    auto serial = std::make_unique<QtSerialPortComponent>();
    serial->setDeviceOverride(QString::fromStdString(pty.slavePath()));
    window = std::make_unique<MainDialog>(std::move(serial), dialogs);
    window->initialise();
    showWindow();
    ASSERT_TRUE(window->port().portOpen());

    // The flood holds numbered lines to at least 4 MiB, well past the terminal's bound, and ends
    // with a sentinel line that the loop below waits for.
    QByteArray flood;
    for (int line = 0; flood.size() < 4 * 1024 * 1024; ++line)
        flood += "The console prints line " + QByteArray::number(line) + ", as a test would.\r\n";
    flood += "end of flood\r\n";
    qsizetype longestView = 0;
    bool endShown = false;
    // The scripted dialogs run this while Port Settings counts as open. A thread writes the flood
    // into the pseudo-terminal while this loop pumps events, as the dialog's own loop would.
    dialogs.whilePortSettingsOpen = [&] {
        std::thread writer([&] { pty.write(flood.toStdString()); });
        // The dialog's own loop, while the user looks at it.
        QDeadlineTimer deadline(20'000);
        // The loop stops as soon as the sentinel is on screen, or after 20 seconds.
        while (!endShown && !deadline.hasExpired()) {
            // Each pass waits up to 50 ms for events, so the view is sampled often while data
            // arrives.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            // The largest length seen is kept to check that the view never grew past its bound.
            longestView = std::max(longestView, window->terminalView()->terminalLength());
            endShown = window->terminalView()->terminalText().contains("end of flood");
        }
        // The writer captures the flood and the pseudo-terminal by reference, so it is joined
        // before the callback returns.
        writer.join();
    };
    window->runCommand(CommandPortSettings);
    ASSERT_EQ(dialogs.portRequests.size(), 1);
    EXPECT_TRUE(endShown) << "the view stopped while the dialog was open";
    // 16 KiB of slack is allowed above TerminalBound, for text taken in between trims.
    EXPECT_LT(longestView, TerminalBound + 16 * 1024);
    // Nothing is left unread in the port's input buffer.
    EXPECT_EQ(window->port().inBufferCount(), 0);
}

TEST_F(MainDialogTest, PortThatWillNotOpenIsExplainedThenTheSettingsDialogFollows) {
    // The fake port starts closed, refuses to open and reports this error text.
    configurePort = [](FakeSerialPort& p) {
        p.setPortOpen(false);
        p.refuseOpen = true;
        p.openError = QStringLiteral("/dev/ttyS0: permission denied");
    };
    open();
    ASSERT_EQ(dialogs.messages.size(), 1);
    // The message is the PortNotOpened text, a blank line, then the port's own error.
    EXPECT_EQ(dialogs.messages[0],
              strings::text(strings::PortNotOpened) + "\n\n/dev/ttyS0: permission denied");
    // After the message, exactly one Port Settings dialog is requested.
    ASSERT_EQ(dialogs.portRequests.size(), 1);
    // Start-up goes on with the port closed.
    EXPECT_FALSE(port->portOpen());
    EXPECT_EQ(window->windowTitle(), "Kestrel v" + shortVersion());
}

// Closes the window as the user does, answering Yes.
void closeWindow(MainDialog& window, ScriptedDialogs& dialogs) {
    // Any Yes/No question raised by the close is answered Yes. The events queued by the close are
    // then handled before the caller reads the store.
    dialogs.answerYes = true;
    window.close();
    QCoreApplication::processEvents();
}

TEST_F(MainDialogTest, FirstRunShowsThePortFieldWholeAndTheSizeIsStoredAtClose) {
    // Removing the Window group gives the first-run condition.
    QSettings().remove(QStringLiteral("Window"));
    open();
    QLineEdit* portField = window->field(FieldPort);
    // shownText equal to the whole text means the port field is not shortened.
    EXPECT_EQ(portField->property("shownText").toString(), portField->text());
    // Nothing is written to the store until the window closes.
    EXPECT_FALSE(stored("Window/Size_x").isValid());
    EXPECT_FALSE(stored("Window/Geometry").isValid());

    // The client size is taken before closing, because Size_x and Size_y must match it.
    const QSize client = window->clientArea()->size();
    closeWindow(*window, dialogs);
    ASSERT_FALSE(window->isVisible());
    EXPECT_TRUE(stored("Window/Geometry").isValid());
    EXPECT_EQ(stored("Window/Size_x").toInt(), client.width());
    EXPECT_EQ(stored("Window/Size_y").toInt(), client.height());
}

TEST_F(MainDialogTest, TheWindowComesBackAsItWasClosed) {
    open();
    // The window is grown by 123x45 so the size restored differs from the default one.
    window->resize(window->size() + QSize(123, 45));
    QCoreApplication::processEvents();
    const QSize client = window->clientArea()->size();
    closeWindow(*window, dialogs);
    // Destroying the window and opening a new one forces the size to come from the store.
    window.reset();
    open();
    EXPECT_EQ(window->clientArea()->size(), client);
}

// A store written before the window kept its geometry holds the client area's
// width and height only.
TEST_F(MainDialogTest, StoredWidthAndHeightAloneAreRestoredAsTheClientArea) {
    // Each case pairs a stored size with the client area expected. 640x480 is kept. 100x50 becomes
    // 400x300, and 1000x120 keeps its width but becomes 300 high, so each dimension is raised on
    // its own.
    struct Case {
        QSize stored;
        QSize client;
    };
    for (const Case& c : {Case{{640, 480}, {640, 480}}, Case{{100, 50}, {400, 300}},
                          Case{{1000, 120}, {1000, 300}}}) {
        QSettings().remove(QStringLiteral("Window"));
        QSettings().setValue(QStringLiteral("Window/Size_x"), c.stored.width());
        QSettings().setValue(QStringLiteral("Window/Size_y"), c.stored.height());
        open();
        // The stored width is streamed to show which case failed.
        EXPECT_EQ(window->clientArea()->size(), c.client) << c.stored.width();
        // The window is destroyed so the next open reads the next stored pair.
        window.reset();
    }
}

TEST_F(MainDialogTest, ControlsFillTheClientAreaInTheirRowsAtEverySize) {
    open();
    for (QSize client : {QSize(1023, 457), QSize(1280, 333), QSize(640, 300)}) {
        // Only the height gets the difference between window and client area, since the client
        // area spans the window's whole width.
        window->resize(client.width(),
                       window->height() - window->clientArea()->height() + client.height());
        QCoreApplication::processEvents();
        ASSERT_EQ(window->clientArea()->size(), client);
        const QString at = QStringLiteral("%1x%2").arg(client.width()).arg(client.height());
        const QRect terminal = window->terminalView()->geometry();
        const QRect progress = window->progressBar()->geometry();
        const QRect stop = window->stopButton()->geometry();
        // The terminal takes what the two rows leave, edge to edge.
        EXPECT_EQ(terminal.left(), 5) << at.toStdString();
        EXPECT_EQ(terminal.right(), client.width() - 6) << at.toStdString();
        // The progress row and the status row together take less than 100 pixels.
        EXPECT_GT(terminal.height(), client.height() - 100) << at.toStdString();
        // Progress and Stop share the row below it, nine to one.
        EXPECT_GT(progress.top(), terminal.bottom());
        EXPECT_EQ(progress.top(), stop.top());
        EXPECT_LT(progress.right(), stop.left());
        // (In a narrow window Stop keeps room for its text.)
        if (client.width() >= 1000) {
            EXPECT_NEAR(double(stop.width()) / (progress.width() + stop.width()), 0.1, 0.02);
        }
        EXPECT_EQ(stop.right(), client.width() - 6);
        // The status fields share the bottom row by their shares.
        const std::pair<int, double> row[] = {{FieldActivity, 0.05},
                                              {FieldPort, 0.2},
                                              {FieldCounter, 0.2},
                                              {FieldState, 0.25},
                                              {FieldTask, 0.3}};
        // left starts at 0, so the first field must begin past the margin's first pixel.
        int left = 0;
        for (const auto& [id, share] : row) {
            const QRect r = window->field(id)->geometry();
            EXPECT_GT(r.top(), progress.bottom()) << id;
            EXPECT_GT(r.left(), left) << id;
            left = r.right();
            // Only the port, state and task fields are held to their share, within 12 pixels. At
            // 1280 wide, the task field must be 384 ± 12.
            if (id == FieldPort || id == FieldState || id == FieldTask) {
                EXPECT_NEAR(r.width(), share * client.width(), 12) << id << " " << at.toStdString();
            }
        }
        // The last field ends on the same right margin as the terminal.
        EXPECT_EQ(left, client.width() - 6);
    }
}

TEST_F(MainDialogTest, AtTheNarrowestTheActivityAndCounterFieldsKeepTheirTexts) {
    open();
    // Smaller than the least the window allows: it stays at that.
    window->resize(100, 100);
    QCoreApplication::processEvents();
    // The client area stops at the minimum constants.
    ASSERT_EQ(window->clientArea()->size(), QSize(MinimumClientWidth, MinimumClientHeight));
    window->host().setField(FieldActivity, QStringLiteral("  RX"));
    window->host().setField(FieldCounter, QStringLiteral("Direct connect."));
    for (int id : {FieldActivity, FieldCounter}) {
        QLineEdit* field = window->field(id);
        // The field must show its whole text, or nothing when the text is only blanks. "  RX" is
        // shown whole.
        EXPECT_EQ(field->property("shownText").toString(),
                  field->text().trimmed().isEmpty() ? QString() : field->text())
            << id;
    }
    // The row still runs edge to edge without overlapping, and the terminal
    // keeps room for lines.
    int right = 5;
    for (int id : {FieldActivity, FieldPort, FieldCounter, FieldState, FieldTask}) {
        const QRect r = window->field(id)->geometry();
        EXPECT_GE(r.left(), right - 1) << id;
        EXPECT_GT(r.width(), 0) << id;
        right = r.left() + r.width();
    }
    EXPECT_LE(right, MinimumClientWidth);
    // The terminal keeps more than five lines' height in its own font.
    EXPECT_GT(window->terminalView()->height(), 5 * window->terminalView()->fontMetrics().height());
}

TEST_F(MainDialogTest, AMinimisedWindowsSizeIsNotStored) {
    // A known size is stored first, so any overwrite at close would show.
    QSettings().setValue(QStringLiteral("Window/Size_x"), 640);
    QSettings().setValue(QStringLiteral("Window/Size_y"), 480);
    open();
    // The window is minimised before the close.
    window->setWindowState(Qt::WindowMinimized);
    closeWindow(*window, dialogs);
    EXPECT_EQ(stored("Window/Size_x").toInt(), 640);
    EXPECT_EQ(stored("Window/Size_y").toInt(), 480);
}

TEST_F(MainDialogTest, MenuHoldsEveryCommandWithItsLabel) {
    open();
    struct Item {
        const char* label;
        int id;
    };
    // A null label with ID 0 stands for a separator, and the text after a tab is the item's
    // shortcut.
    const std::vector<std::pair<QString, std::vector<Item>>> expected = {
        {"&File",
         {{"Download &executable file...\tF5", 32782},
          {"Download &data file...\tF4", 32775},
          {"Receive Data File", 32786},
          {"Stop Receiving Data File", 32787},
          {nullptr, 0},
          {"&Log to File...", 32800},
          {"&Timestamps in Log", 32801},
          {nullptr, 0},
          {"&Auto...\tF3", 32777},
          {"Auto A&gain\tShift+F3", 32785},
          {nullptr, 0},
          {"E&xit\tAlt+F4", 2}}},
        {"&Edit",
         {{"&Port Settings...\tF12", 32780},
          {"&Clear Screen", 32781},
          {"&Paste\tShift+Insert", 32802},
          {"&Verify Downloads", 32803}}},
        {"&View", {{"&Memory...\tF6", 32804}, {"&Font\tCtrl+F", 32773}}},
        {"&Help", {{"&About Kestrel", 16}}},
    };
    const QList<QAction*> menus = window->menuBar()->actions();
    // size() is size_t and QList::size() is qsizetype, hence the casts.
    ASSERT_EQ(menus.size(), static_cast<qsizetype>(expected.size()));
    for (size_t m = 0; m < expected.size(); ++m) {
        EXPECT_EQ(menus[m]->text(), expected[m].first);
        const QList<QAction*> items = menus[m]->menu()->actions();
        ASSERT_EQ(items.size(), static_cast<qsizetype>(expected[m].second.size()));
        for (qsizetype i = 0; i < items.size(); ++i) {
            const Item& want = expected[m].second[static_cast<size_t>(i)];
            if (!want.label) {
                EXPECT_TRUE(items[i]->isSeparator());
                continue;
            }
            EXPECT_EQ(items[i]->text(), QString::fromLatin1(want.label));
            // Each action's data holds its command ID.
            EXPECT_EQ(items[i]->data().toInt(), want.id);
            // commandAction must hand back the very action in the menu.
            EXPECT_EQ(window->commandAction(want.id), items[i]);
            // The action carries the keys the key table binds to it.
            const QString label = QString::fromLatin1(want.label);
            // For "&Paste\tShift+Insert", keys is "Shift+Insert". Items without a tab must have no
            // shortcut, and items with one must have one.
            const QString keys = label.contains(u'\t') ? label.section(u'\t', 1) : QString();
            EXPECT_EQ(items[i]->shortcut().isEmpty(), keys.isEmpty()) << want.label;
        }
    }
}

TEST_F(MainDialogTest, MenuItemsRunTheirCommands) {
    open();
    // After the clear, a chunk ending in a lone CR shows as that line ended by CR LF.
    window->terminalView()->appendChunk("text\r");
    window->commandAction(CommandClearScreen)->trigger();
    EXPECT_TRUE(window->terminalView()->terminalText().isEmpty());
    window->terminalView()->appendChunk("next\r");
    EXPECT_EQ(window->terminalView()->terminalText(), "next\r\n");

    window->commandAction(CommandAbout)->trigger();
    EXPECT_EQ(dialogs.aboutShown, 1);

    QFont chosen(QStringLiteral("DejaVu Sans Mono"), 14);
    // A chosen font is applied. After reset the dialog counts as cancelled, so the size stays 14,
    // yet both requests are recorded.
    dialogs.chosenFont = chosen;
    window->commandAction(CommandFont)->trigger();
    EXPECT_EQ(window->terminalView()->font().pointSize(), 14);
    dialogs.chosenFont.reset();
    window->commandAction(CommandFont)->trigger();
    EXPECT_EQ(window->terminalView()->font().pointSize(), 14);
    EXPECT_EQ(dialogs.fontRequests.size(), 2);

    // Receive sends a CR before it asks; cancelled, nothing else happens.
    window->commandAction(CommandReceive)->trigger();
    // Receive writes a single CR even though the dialog is cancelled.
    EXPECT_EQ(dialogs.receiveRequests, 1);
    EXPECT_EQ(port->writes, QList<QByteArray>{"\r"});
    window->commandAction(CommandStopReceiving)->trigger();
    // Stop Receiving writes nothing further.
    EXPECT_EQ(port->writes.size(), 1);

    // The executable download runs "load" on the chosen file.
    dialogs.chosenFile = QStringLiteral("/nonexistent/prog.exe");
    window->commandAction(CommandDownloadExecutable)->trigger();
    ASSERT_EQ(dialogs.chooserRequests.size(), 1);
    // The file chooser opens with "*.*" as its initial name.
    EXPECT_EQ(dialogs.chooserRequests[0].initialName, "*.*");
    // The failure line is the path, two tabs and the message.
    EXPECT_TRUE(window->terminalView()->terminalText().contains(
        "/nonexistent/prog.exe\t\t: Cannot open file for download."))
        << window->terminalView()->terminalText().constData();
    // A folder that does not exist is a bad path (3), not a missing file (2).
    EXPECT_EQ(dialogs.messages.value(0), "Can't open file /nonexistent/prog.exe, error = 3\n");
    dialogs.messages.clear();
    // After the failed load, the link is idle and the line is released.
    EXPECT_FALSE(window->link().isBusy());
    EXPECT_FALSE(window->link().lineHeld());
}

// A file manager hands over a .sio file as the program's argument: it runs
// only once the user has seen what it starts with and said Yes.
TEST_F(MainDialogTest, AnAutoFileHandedOverRunsOnlyOnceTheUserSaysYes) {
    // Each answer gets a fresh window and fresh scripted dialogs.
    for (bool yes : {false, true}) {
        open();
        const QString path = writeFile(QStringLiteral("boot.sio"), "sr epc 80010000\r\n");
        dialogs.answerYes = yes;
        port->writes.clear();
        // The question names the file and the port text, and quotes the file's opening text.
        window->offerAutoFile(path);
        if (yes) {
            // With Yes, the job is waited on before the wire is checked.
            ASSERT_TRUE(jobEnded());
        }
        QCoreApplication::processEvents();
        ASSERT_EQ(dialogs.questions.size(), 1);
        EXPECT_TRUE(dialogs.questions[0].startsWith("Run auto file boot.sio on COM1:9600,n,8,1?"))
            << dialogs.questions[0].toStdString();
        EXPECT_TRUE(dialogs.questions[0].contains("sr epc 80010000"));
        // The file's CR LF goes out as CR alone, and only when the user says Yes.
        EXPECT_EQ(port->wire().startsWith("sr epc 80010000\r"), yes) << port->wire().constData();
        if (!yes) {
            EXPECT_TRUE(port->wire().isEmpty());
        }
        // Both are reset so the next pass sees exactly one question.
        window.reset();
        dialogs = ScriptedDialogs();
    }
}

TEST_F(MainDialogTest, TheTerminalFontIsFixedWidthUntilOneIsChosenWhichIsKept) {
    open();
    // Before any choice, the terminal's font is fixed-pitch.
    EXPECT_TRUE(QFontInfo(window->terminalView()->font()).fixedPitch());
    // 300 lines give the view a scroll range to check.
    for (int line = 0; line < 300; ++line)
        window->host().appendToTerminal("line\r");
    QCoreApplication::processEvents();
    dialogs.chosenFont = QFont(QStringLiteral("DejaVu Sans Mono"), 15);
    window->commandAction(CommandFont)->trigger();
    QCoreApplication::processEvents();
    // The view still shows its last line.
    const QScrollBar* scroll = window->terminalView()->verticalScrollBar();
    // The scroll bar still sits at its maximum after the font change.
    EXPECT_EQ(scroll->value(), scroll->maximum());
    // Reopening shows that the chosen font was stored.
    window.reset();
    open();
    EXPECT_EQ(window->terminalView()->font().pointSize(), 15);
}

// A job's sleep lasts its time while the window goes on dispatching events:
// a key typed meanwhile is answered at once (refused: the line is the job's),
// not after the sleep.
TEST_F(MainDialogTest, JobSleepsWhileTheWindowStaysLive) {
    open();
    // The window counts on the real clock here.
    window->setClock({});
    QElapsedTimer timer;
    timer.start();
    bool ended = false;
    qint64 keyAnsweredAt = -1;
    // start() must accept a 200 ms sleep job. The callback marks its end.
    ASSERT_TRUE(window->link().start(window->link().sleep(200), [&ended] { ended = true; }));
    // 20 ms in, an X is typed. A non-empty state field means the refusal was shown, and the time
    // is noted.
    QTimer::singleShot(20, window.get(), [&] {
        QTest::keyClick(window->terminalView(), Qt::Key_X);
        if (!window->field(FieldState)->text().isEmpty()) keyAnsweredAt = timer.elapsed();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 2000));
    // The sleep lasted its full 200 ms, yet the key was answered before it ended.
    EXPECT_GE(timer.elapsed(), 200);
    EXPECT_GE(keyAnsweredAt, 0);
    EXPECT_LT(keyAnsweredAt, 200);
    // The refused key put nothing on the port.
    EXPECT_TRUE(port->writes.isEmpty());
}

TEST_F(MainDialogTest, ReceivedTextReachesTheTerminalThroughTheFilter) {
    open();
    // The terminal is cleared so only the delivered text remains.
    window->host().clearTerminal();
    // Two deliveries, each announced by readyRead. The expected text shows that the filter rewrote
    // the banner and dropped the NUL byte between x and y.
    port->deliver(QByteArray("SIOCONS ready\r\n>>"));
    emit port->readyRead();
    QCoreApplication::processEvents();
    port->deliver(QByteArray("x\0y", 3));
    emit port->readyRead();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->terminalView()->terminalText(), "Kestrel ready\r\n>>xy");
    // Once the reads are done, the activity field holds four blanks.
    EXPECT_EQ(window->field(FieldActivity)->text(), "    ");
    EXPECT_FALSE(window->link().lineHeld());
}

TEST_F(MainDialogTest, PortSettingsCommandAppliesTheDialogsFields) {
    open();
    // From the expected results: port index 2 is COM3, data-bits index 0 is 7, parity index 2 is
    // E, and stop-bits index 1 is 2.
    PortDialogFields answer;
    answer.baudText = QStringLiteral("19200");
    answer.portIndex = 2;
    answer.dataBitsIndex = 0;
    answer.flowIndex = 0;
    answer.parityIndex = 2;
    answer.stopBitsIndex = 1;
    dialogs.portAnswer = answer;
    window->commandAction(CommandPortSettings)->trigger();
    ASSERT_EQ(dialogs.portRequests.size(), 1);
    // The dialog was offered the current baud rate.
    EXPECT_EQ(dialogs.portRequests[0].baudText, "9600");
    EXPECT_EQ(port->settings().text(), "19200,E,7,2");
    EXPECT_EQ(port->commPort(), 3);
    EXPECT_EQ(window->field(FieldPort)->text(), "COM3:19200,E,7,2");
    // The store keeps the settings without the port prefix.
    EXPECT_EQ(stored("Config/CommSettings").toString(), "19200,E,7,2");
}

} // namespace
} // namespace kestrel::test
