#include "MainDialog.h"

#include "AppIdentity.h"
#include "AutoFile.h"
#include "ControlIds.h"
#include "DataDownload.h"
#include "FileAccess.h"
#include "KeyTable.h"
#include "LocalCommand.h"
#include "MemoryView.h"
#include "MonitorLink.h"
#include "Paste.h"
#include "PortLossText.h"
#include "PortProfile.h"
#include "ReceiveFile.h"
#include "SerialPort.h"
#include "StatusField.h"
#include "Strings.h"
#include "TerminalView.h"
#include "UserDialogs.h"
#include "WindowLog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

static void initialiseIconResource() {
    Q_INIT_RESOURCE(kestrel);
}

namespace kestrel {

namespace {

const QString WindowSection = QStringLiteral("Window");
const QString SizeXKey = QStringLiteral("Size_x");
const QString SizeYKey = QStringLiteral("Size_y");
const QString GeometryKey = QStringLiteral("Geometry");
const QString FontKey = QStringLiteral("Font");

QByteArray banner() {
    return "Kestrel v" + shortVersion().toLatin1() + " - PC-Yaroze comms utility\r\n";
}

// The status row, left to right: each field's share of the row, and the text
// it must always show whole (the activity field and the counter; the others
// give up room first).
struct StatusSlot {
    int id;
    int share;
    const char* widest;
};
const StatusSlot StatusRow[] = {{FieldActivity, 5, "  RX"},
                                {FieldPort, 20, nullptr},
                                {FieldCounter, 20, "Direct connect."},
                                {FieldState, 25, nullptr},
                                {FieldTask, 30, nullptr}};

struct MenuItem {
    const char* label; // nullptr: separator
    int command;
};

struct Menu {
    const char* title;
    std::initializer_list<MenuItem> items;
};

const Menu Menus[] = {
    {"&File",
     {{"Download &executable file...", CommandDownloadExecutable},
      {"Download &data file...", CommandDownloadData},
      {"Receive Data File", CommandReceive},
      {"Stop Receiving Data File", CommandStopReceiving},
      {nullptr, 0},
      {"&Log to File...", CommandLogToFile},
      {"&Timestamps in Log", CommandLogTimestamps},
      {nullptr, 0},
      {"&Auto...", CommandAuto},
      {"Auto A&gain", CommandAutoAgain},
      {nullptr, 0},
      {"E&xit", CommandExit}}},
    {"&Edit",
     {{"&Port Settings...", CommandPortSettings},
      {"&Clear Screen", CommandClearScreen},
      {"&Paste", CommandPaste},
      {"&Verify Downloads", CommandVerifyDownloads}}},
    {"&View", {{"&Memory...", CommandMemoryView}, {"&Font", CommandFont}}},
    {"&Help", {{"&About Kestrel", CommandAbout}}},
};

// The installed README, else the one of the source tree this program was
// built from (running from the build tree), else where to find it.
QString readmeLine() {
#ifdef Q_OS_WIN
    // The zip puts it next to the program.
    if (const QString beside = QApplication::applicationDirPath() + QStringLiteral("/README.txt");
        QFileInfo::exists(beside))
        return QStringLiteral("The README is %1.").arg(QDir::toNativeSeparators(beside));
#endif
    for (const char* path : {KESTREL_README_PATH, KESTREL_SOURCE_README_PATH})
        if (QFileInfo::exists(QString::fromUtf8(path)))
            return QStringLiteral("The README is %1.").arg(QString::fromUtf8(path));
    return QStringLiteral("The README is in the top folder of Kestrel's source.");
}

QString helpText() {
    return QStringLiteral("Kestrel keys\n\n%1\n"
                          "Everything else you type goes to the console as you type it, except "
                          "while a transfer runs.\n\n"
                          "%2")
        .arg(keyHelpLines(), readmeLine());
}

// The commands that still run while a transfer, an auto file, a paste or a
// receive runs: the ways to stop it or to leave, the font and the log.
bool runsWhileEngaged(int command) {
    switch (command) {
    case CommandExit:
    case CommandFont:
    case CommandMemoryView:
    case CommandLogToFile:
    case CommandLogTimestamps:
    case CommandStopReceiving:
        return true;
    default:
        return false;
    }
}

// The store rewrites its file and flushes it to disk for every value set,
// changed or not: a value that is already stored as it is is left alone.
void storeValue(QSettings& store, const QString& key, const QVariant& value) {
    if (store.value(key) != value) store.setValue(key, value);
}

// The first lines of an auto file, to show before it runs; nothing when it
// cannot be read (running it will say why).
std::optional<QString> autoFileOpening(const QString& path) {
    ExclusiveFile file;
    if (file.open(path, ExclusiveFile::Mode::Read) != FileErrorCategory::None) return std::nullopt;
    constexpr int Shown = 6;
    char buffer[1024];
    const qint64 got = file.read(buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    const QStringList lines = QString::fromLocal8Bit(buffer, got).split(u'\n');
    QStringList shown;
    for (const QString& line : lines.mid(0, Shown)) {
        QString text = line;
        text.remove(u'\r');
        shown << (text.size() > 72 ? text.left(72) + QStringLiteral("...") : text);
    }
    if (lines.size() > Shown || got == qint64(sizeof buffer)) shown << QStringLiteral("...");
    return shown.join(u'\n');
}

const QString TypedKeysRefused = QStringLiteral("Busy: typed keys are not sent during a transfer.");

} // namespace

MainDialog::MainDialog(std::unique_ptr<SerialPort> port, UserDialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), port_(std::move(port)), dialogs_(dialogs),
      host_(dialogs, [this] { quitWithoutAsking(); }), link_(*port_, host_),
      capture_(std::make_unique<ReceiveCapture>(link_)),
      autoRunner_(std::make_unique<AutoRunner>(link_)),
      // A job that waits for the monitor has left the event loop free:
      // what it showed may be painted now. A job that only lets the event
      // loop in (its answer is there, the next frame is due) has not.
      repaint_(
          [this] {
              return link_.isBusy() && !(link_.suspended() && link_.wakeAtMs() > host_.steadyMs());
          },
          [this] {
              QEvent request(QEvent::UpdateRequest);
              QCoreApplication::sendEvent(this, &request);
          }),
      quit_(
          link_, this, [this] { return dialogs_.question(this, QStringLiteral("Quit Kestrel?")); },
          [this] { prepareClose(); }, [this] { close(); }) {
    initialiseIconResource();
    setWindowTitle(QStringLiteral("Kestrel"));
    setWindowIcon(QIcon(QStringLiteral(":/kestrel.png")));
    // Sizable and minimisable, but no maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The desktop's font: a user's large font reaches the window too.
    buildControls();
    buildActions();
    setControlId(port_.get(), SerialPortId);
    log_ = std::make_unique<WindowLog>(this, host_, dialogs_, commandAction(CommandLogToFile),
                                       commandAction(CommandLogTimestamps),
                                       [this] { return !link_.idle(); });
    host_.attach({this, terminal_, fields_, progress_, log_.get(), &repaint_});
    // A choice for this run of the program only, like the rest of the Edit menu.
    commandAction(CommandVerifyDownloads)->setCheckable(true);

    // The block went to its file, not to the terminal; the terminal keeps one
    // line of how it ended, as the task field says it.
    capture_->onFinished = [this](TransferOutcome, quint32) {
        receiveQuiet_.stop();
        host_.appendToTerminal("\r" + field(FieldTask)->text().toLocal8Bit() + "\r");
    };
    // A block that stopped short would keep the receive, and the line, for
    // good: once it has been quiet long enough it ends as failed.
    receiveQuiet_.setSingleShot(true);
    receiveQuiet_.setInterval(ReceiveQuietMs);
    receiveQuiet_.setTimerType(Qt::PreciseTimer);
    connect(&receiveQuiet_, &QTimer::timeout, this, [this] {
        if (capture_->active()) capture_->giveUp(QStringLiteral("the line went quiet"));
    });

    link_.setEngagedObserver([this](bool engaged) { engagedChanged(engaged); });
    link_.setIdleHandler([this] { linkIdle(); });
    wirePort();
}

void MainDialog::wirePort() {
    connect(port_.get(), &SerialPort::readyRead, this, [this] {
        if (receiveQuiet_.isActive()) receiveQuiet_.start();
    });
    // The port status says what became of the device until it is replaced;
    // the terminal keeps a line of it, since a transfer that failed on the
    // way overwrites the other fields. The window looks for the device
    // again, and says so as the command line's terminal does.
    connect(port_.get(), &SerialPort::deviceLost, this, [this](const QString& reason) {
        host_.setField(FieldPort, QStringLiteral("Device lost: ") + portStatusText(*port_));
        host_.setField(FieldState, reason);
        host_.appendToTerminal("\r*** " + portLostText(reason).toLocal8Bit() + " ***\r");
    });
    // A network port connects while the window runs; its outcome is told
    // as a failed open at start-up or after Port Settings is told.
    connect(port_.get(), &SerialPort::opened, this, [this] { showPortStatus(*port_, host_); });
    connect(port_.get(), &SerialPort::openFailed, this, &MainDialog::portOpenFailed);
    connect(port_.get(), &SerialPort::deviceRestored, this, [this] {
        const QString status = portStatusText(*port_);
        host_.setField(FieldPort, QStringLiteral("Reopened: ") + status);
        host_.setField(FieldState, QString());
        host_.appendToTerminal("\r*** " + portReopenedText(*port_).toLocal8Bit() + " ***\r");
    });
}

MainDialog::~MainDialog() {
    // The capture and the runner use the link; they go before it does.
    autoRunner_.reset();
    capture_.reset();
}

void MainDialog::buildControls() {
    auto* client = new QWidget;
    setCentralWidget(client);
    client->setMinimumSize(MinimumClientWidth, MinimumClientHeight);
    auto* column = new QVBoxLayout(client);
    column->setContentsMargins(5, 5, 5, 5);
    column->setSpacing(5);

    terminal_ = new TerminalView(client);
    setControlId(terminal_, TerminalViewId);
    column->addWidget(terminal_, 1);
    connect(terminal_, &TerminalView::bytesTyped, this, &MainDialog::sendTypedBytes);
    connect(terminal_, &TerminalView::typingRefused, this, &MainDialog::typingRefused);
    connect(terminal_, &TerminalView::commandKey, this, &MainDialog::runCommand);

    auto* transferRow = new QHBoxLayout;
    progress_ = new QProgressBar(client);
    setControlId(progress_, ProgressBarId);
    progress_->setRange(0, 1000);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    transferRow->addWidget(progress_, 9);

    stop_ = new QPushButton(QStringLiteral("&Stop"), client);
    setControlId(stop_, StopButtonId);
    stop_->setAutoDefault(false);
    connect(stop_, &QPushButton::clicked, this, &MainDialog::stopEverything);
    transferRow->addWidget(stop_, 1);
    column->addLayout(transferRow);

    // The fields share the row in fixed proportions; the activity field and
    // the counter never get too short for their texts.
    auto* statusRow = new QHBoxLayout;
    for (const StatusSlot& slot : StatusRow) {
        auto* field = new StatusField(client);
        setControlId(field, slot.id);
        field->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        if (slot.widest) {
            // Frame and text margins of a line edit.
            constexpr int FieldPadding = 12;
            field->setMinimumWidth(
                field->fontMetrics().horizontalAdvance(QString::fromLatin1(slot.widest)) +
                FieldPadding);
        }
        statusRow->addWidget(field, slot.share);
        fields_[slot.id] = field;
    }
    column->addLayout(statusRow);

    // Keys typed while Stop or a status field has the focus are the
    // console's all the same.
    auto* forwarder = new TypingForwarder(terminal_, this);
    forwarder->watch(stop_);
    forwarder->watch(progress_);
    for (const auto& [id, field] : fields_)
        forwarder->watch(field);

    // Tab walks the controls as they sit on the screen.
    setTabOrder(terminal_, stop_);
    QWidget* previous = stop_;
    for (int id : {FieldActivity, FieldPort, FieldCounter, FieldState, FieldTask}) {
        setTabOrder(previous, fields_[id]);
        previous = fields_[id];
    }
}

void MainDialog::buildActions() {
    auto makeAction = [this](const QString& label, int command) {
        auto* action = new QAction(this);
        QList<QKeySequence> keys;
        for (const KeyBinding* b = keyTableBegin(); b != keyTableEnd(); ++b)
            if (b->command == command) keys << QKeySequence(b->keys);
        // The menu shows the key as the help text names it.
        QString text = label;
        if (!keys.isEmpty()) text += u'\t' + keyText(keys.front()[0]);
        action->setText(text);
        action->setShortcuts(keys);
        action->setData(command);
        setControlId(action, command);
        // The window's keys work wherever the focus is in it.
        addAction(action);
        connect(action, &QAction::triggered, this, [this, command] { runCommand(command); });
        actions_[command] = action;
        return action;
    };

    QMenuBar* bar = menuBar();
    // The menu resource's ID, so tests and tools find the bar by it.
    bar->setObjectName(QStringLiteral("menu129"));
    for (const Menu& menu : Menus) {
        QMenu* popup = bar->addMenu(QString::fromLatin1(menu.title));
        for (const MenuItem& item : menu.items) {
            if (item.label)
                popup->addAction(makeAction(QString::fromLatin1(item.label), item.command));
            else
                popup->addSeparator();
        }
    }
    // The key list has no menu item.
    makeAction(QStringLiteral("Keys"), CommandHelp);
}

QAction* MainDialog::commandAction(int id) const {
    const auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

// --- start-up and size ------------------------------------------------------

void MainDialog::initialise() {
    host_.setField(FieldPort, QStringLiteral("Initializing..."));
    host_.setField(FieldCounter, QStringLiteral("Direct connect."));

    QSettings store;
    const bool started = openPortFromProfile(*port_, store, host_);
    openingAtStart_ = !started || port_->portOpening();
    if (!started) portOpenFailed(port_->lastError());

    // The terminal is a console's screen: fixed-width, unless the user has
    // chosen another font.
    QFont terminalFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (const QString stored = store.value(WindowSection + u'/' + FontKey).toString();
        !stored.isEmpty()) {
        QFont chosen;
        if (chosen.fromString(stored)) terminalFont = chosen;
    }
    terminal_->setFont(terminalFont);

    host_.appendToTerminal(banner());
    host_.setTitle(QStringLiteral("Kestrel v") + shortVersion());
    restoreWindowSize();
    terminal_->setFocus(Qt::OtherFocusReason);
}

// The window as it was last closed; from a store that has only the client
// area's width and height, those; the first time, wide enough to show the
// port field whole.
void MainDialog::restoreWindowSize() {
    QSettings store;
    store.beginGroup(WindowSection);
    const QByteArray geometry = store.value(GeometryKey).toByteArray();
    if (!geometry.isEmpty() && restoreGeometry(geometry)) return;

    const QSize desktop = screen() ? screen()->availableVirtualSize() : QSize();
    QSize client;
    if (store.contains(SizeXKey) || store.contains(SizeYKey)) {
        // A stored size beyond any screen (a store edited by hand or
        // damaged) would ask for a backing store of gigabytes.
        const int widest =
            std::max({desktop.width(), MaximumRestoredClientSide, MinimumClientWidth});
        const int highest =
            std::max({desktop.height(), MaximumRestoredClientSide, MinimumClientHeight});
        client = {std::clamp(store.value(SizeXKey, 0).toInt(), MinimumClientWidth, widest),
                  std::clamp(store.value(SizeYKey, 0).toInt(), MinimumClientHeight, highest)};
    } else {
        const QLineEdit* portField = fields_.at(FieldPort);
        const int portText =
            portField->fontMetrics().horizontalAdvance(portStatusText(*port_) + u'W') + 12;
        int share = 0;
        for (const StatusSlot& slot : StatusRow)
            share += slot.share;
        const int wanted = portText * share / 20 + 10;
        const int roomy = desktop.isEmpty() ? wanted : desktop.width() * 9 / 10;
        client = {std::clamp(wanted, 640, std::max(640, roomy)), 400};
    }
    const int menuHeight = menuBar()->sizeHint().height();
    resize(client.width(), client.height() + std::max(menuHeight, 0));
}

void MainDialog::storeWindowSize() {
    // A minimised window reports an empty client area; storing it would make
    // the next start open at the minimum size.
    if (isMinimized() || centralWidget()->size().isEmpty()) return;
    QSettings store;
    store.beginGroup(WindowSection);
    storeValue(store, GeometryKey, saveGeometry());
    storeValue(store, SizeXKey, centralWidget()->width());
    storeValue(store, SizeYKey, centralWidget()->height());
}

// --- commands ---------------------------------------------------------------

void MainDialog::engagedChanged(bool engaged) {
    for (const auto& [command, action] : actions_)
        if (!runsWhileEngaged(command)) action->setEnabled(!engaged);
    terminal_->setTypingAllowed(!engaged);
}

bool MainDialog::refuseWhileEngaged() {
    if (!link_.engaged()) return false;
    host_.messageBox(strings::text(strings::UploadInProgress));
    return true;
}

void MainDialog::runCommand(int id) {
    if (id == CommandExit) {
        confirmQuit();
        return;
    }
    if (!runsWhileEngaged(id) && refuseWhileEngaged()) return;
    MonitorLink::Operation operation(link_);
    switch (id) {
    case CommandAbout:
        dialogs_.about(this);
        break;
    case CommandFont:
        selectTerminalFont();
        break;
    case CommandMemoryView:
        showMemoryView();
        break;
    case CommandDownloadData:
        startJob(
            kestrel::downloadDataFileCommand(link_, [this] { return dialogs_.download(this); }));
        break;
    case CommandAuto:
    case CommandAutoAgain:
        autoCommand(id == CommandAutoAgain);
        break;
    case CommandPortSettings:
        editPortSettings();
        break;
    case CommandClearScreen:
        host_.clearTerminal();
        break;
    case CommandDownloadExecutable:
        downloadExecutableCommand();
        break;
    case CommandHelp:
        dialogs_.help(this, helpText());
        break;
    case CommandReceive:
        startJob(receiveJob());
        break;
    case CommandStopReceiving:
        stopReceiving(*capture_);
        break;
    case CommandLogToFile:
        log_->logToFileCommand();
        break;
    case CommandLogTimestamps:
        log_->timestampsCommand();
        break;
    case CommandPaste:
        startJob(pasteJob(QGuiApplication::clipboard()->text()));
        break;
    case CommandVerifyDownloads:
        link_.setVerifyDownloads(commandAction(CommandVerifyDownloads)->isChecked());
        break;
    default:
        break;
    }
}

void MainDialog::stopEverything() {
    stopOpening();
    link_.stopTransfer();
    // A receive is a transfer like the others: a block that stopped short
    // would otherwise keep it, and the line, for good.
    if (capture_->active()) stopReceiving(*capture_);
}

void MainDialog::portOpenFailed(const QString& reason) {
    const bool atStart = std::exchange(openingAtStart_, false);
    showPortStatus(*port_, host_);
    host_.messageBox(openFailureText(
        strings::text(atStart ? strings::PortNotOpened : strings::PortSettingsRefused), reason));
    // The message promises the dialog; it follows at once, unless the user
    // has it open already.
    if (atStart && link_.idle()) editPortSettings();
}

// Stop while a connection is being made ends it; the port stays closed.
void MainDialog::stopOpening() {
    if (!port_->portOpening()) return;
    port_->setPortOpen(false);
    openingAtStart_ = false;
    showPortStatus(*port_, host_);
}

void MainDialog::editPortSettings() {
    QSettings store;
    kestrel::editPortSettings(*port_, store, host_, [this](PortDialogFields fields) {
        fields.echoIndex = localEcho() ? 1 : 0;
        std::optional<PortDialogFields> chosen = dialogs_.portSettings(this, fields);
        if (!chosen) return chosen;
        // The open that follows is this choice's, not start-up's.
        openingAtStart_ = false;
        if (chosen->echoIndex >= 0) setLocalEcho(chosen->echoIndex == 1);
        return chosen;
    });
}

void MainDialog::downloadExecutableCommand() {
    startJob(onDownloadExecutable(link_, [this](const QString& filter) {
        return dialogs_.openFileName(this, {filter, QString(), QStringLiteral("*.*")});
    }));
}

void MainDialog::autoCommand(bool again) {
    if (again) {
        startJob(autoRunner_->autoAgainCommand());
        return;
    }
    startJob(autoRunner_->autoCommand([this](const QString& filter) {
        return dialogs_.openFileName(this, {filter, QString(), QStringLiteral("*.*")});
    }));
}

void MainDialog::runAutoFile(const QString& path) {
    if (refuseWhileEngaged()) return;
    autoRunner_->lastAutoFile = path;
    startJob(autoRunner_->runAutoFile(path, TransferHold(link_)));
}

void MainDialog::offerAutoFile(const QString& path) {
    // Asked to end before the offer came up: nothing to ask.
    if (quit_.pending()) return;
    if (const std::optional<QString> opening = autoFileOpening(path)) {
        const QString question =
            QStringLiteral("Run auto file %1 on %2?\n\n%3")
                .arg(QFileInfo(path).fileName(), portStatusText(*port_), *opening);
        if (!dialogs_.question(this, question)) return;
    }
    runAutoFile(path);
}

Task<void> MainDialog::pasteJob(QString text) {
    const QByteArray sent = co_await pasteText(link_, std::move(text));
    // With local echo the terminal shows what was sent, as it shows typing.
    if (localEcho() && !sent.isEmpty()) host_.appendToTerminal(sent);
}

Task<void> MainDialog::receiveJob() {
    const ReceiveStart started = co_await kestrel::receiveDataFileCommand(
        link_, *capture_, [this] { return dialogs_.receive(this); });
    if (started == ReceiveStart::Capturing && capture_->active()) receiveQuiet_.start();
}

template <typename T> void MainDialog::startJob(Task<T> job) {
    if (!link_.start(ignoreResult(std::move(job))))
        host_.messageBox(strings::text(strings::UploadInProgress));
}

// The view reads through the window's jobs, so Stop, the quit and what
// runs are as for any transfer.
void MainDialog::showMemoryView() {
    if (!memoryView_) {
        memoryView_ = new MemoryView(link_, dialogs_, this);
        memoryView_->setJobStarter([this](Task<void> job) { startJob(std::move(job)); });
        memoryView_->followProgress(progress_);
    }
    memoryView_->show();
    memoryView_->raise();
    memoryView_->activateWindow();
}

void MainDialog::selectTerminalFont() {
    const std::optional<QFont> chosen = dialogs_.chooseFont(this, terminal_->font());
    if (!chosen) return;
    // A view that showed its last line still does.
    const QScrollBar* scroll = terminal_->verticalScrollBar();
    const bool atEnd = scroll->value() == scroll->maximum();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    terminal_->setFont(*chosen);
    QApplication::restoreOverrideCursor();
    if (atEnd) terminal_->verticalScrollBar()->setValue(terminal_->verticalScrollBar()->maximum());
    QSettings store;
    store.beginGroup(WindowSection);
    storeValue(store, FontKey, chosen->toString());
}

void MainDialog::setLocalEcho(bool on) {
    terminal_->setLocalEcho(on);
}

bool MainDialog::localEcho() const {
    return terminal_->localEcho();
}

// --- keys -------------------------------------------------------------------

void MainDialog::typingRefused() {
    host_.beep();
    host_.setField(FieldState, TypedKeysRefused);
}

void MainDialog::sendTypedBytes(const QByteArray& bytes) {
    MonitorLink::Operation operation(link_);
    link_.sendText(bytes);
}

// --- quitting ---------------------------------------------------------------

void MainDialog::confirmQuit() {
    quit_.confirm();
}

// SIGTERM, SIGHUP, or Ctrl-C in the terminal that started the window: what
// runs stops, the session log is written out at once (a second signal ends
// the program on the spot), dialogs close unanswered, and the window quits
// without the question.
void MainDialog::endOnSignal() {
    log_->flush();
    quit_.withoutAsking();
    dialogs_.dismissAll();
    stopEverything();
}

void MainDialog::quitWithoutAsking() {
    quit_.withoutAsking();
}

void MainDialog::linkIdle() {
    log_->operationFinished();
    quit_.linkIdle();
}

void MainDialog::prepareClose() {
    storeWindowSize();
    if (port_->portOpen() || port_->portOpening()) port_->setPortOpen(false);
}

void MainDialog::closeEvent(QCloseEvent* event) {
    if (quit_.closeRequested())
        event->accept();
    else
        event->ignore();
}

bool MainDialog::event(QEvent* event) {
    if (event->type() == QEvent::UpdateRequest) {
        if (!repaint_.mayRepaint()) return true;
        host_.applyPendingFields();
    }
    return QMainWindow::event(event);
}

} // namespace kestrel
