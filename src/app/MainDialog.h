#pragma once
// The one window: the terminal view, the status fields, the progress bar, the
// Stop button and the menu, and their wiring. The commands are actions whose
// keys come from the key table; the monitor link says what is running, and
// the actions follow it. The Host the transfers and auto files reach the user
// through is the window's WindowHost.
#include "MonitorLink.h"
#include "QuitControl.h"
#include "RepaintThrottle.h"
#include "WindowHost.h"

#include <QMainWindow>
#include <QTimer>

#include <map>
#include <memory>

class QAction;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kestrel {

class AutoRunner;
class MemoryView;
class ReceiveCapture;
class SerialPort;
class TerminalView;
class UserDialogs;
class WindowLog;

// The client area is never smaller than this: the terminal, Stop and the
// status row stay usable. A stored size smaller than it is not restored.
inline constexpr int MinimumClientWidth = 400;
inline constexpr int MinimumClientHeight = 300;
// Nor are sides longer than this or than the desktop, whichever is longer.
inline constexpr int MaximumRestoredClientSide = 4096;

class MainDialog : public QMainWindow {
    Q_OBJECT
public:
    MainDialog(std::unique_ptr<SerialPort> port, UserDialogs& dialogs, QWidget* parent = nullptr);
    ~MainDialog() override;

    // Start-up: the status texts, the port opened from the stored settings
    // (with the Port Settings dialog when that fails), the banner, the title,
    // the terminal font and the stored window size. Call once, before show().
    void initialise();

    SerialPort& port() { return *port_; }
    MonitorLink& link() { return link_; }
    WindowHost& host() { return host_; }
    TerminalView* terminalView() const { return terminal_; }
    QLineEdit* field(int id) const { return host_.field(id); }
    QProgressBar* progressBar() const { return progress_; }
    QPushButton* stopButton() const { return stop_; }
    QAction* commandAction(int id) const;
    MemoryView* memoryView() const { return memoryView_; }
    QWidget* clientArea() const { return centralWidget(); }
    const RepaintThrottle& repaintThrottle() const { return repaint_; }

    // Runs a command as its action, key or menu item does. A command that
    // would put bytes on the line or change the port under a running
    // transfer is refused with the busy message.
    void runCommand(int id);
    // "Quit Kestrel?": Yes closes the port and the window, at once or, while
    // something runs, as soon as it has stopped (it is asked to).
    void confirmQuit();
    // Closes the window without asking once what runs has ended (the local
    // command "quit").
    void quitWithoutAsking();
    // The program was asked to end by a signal: stops what runs, writes the
    // session log out, closes dialogs unanswered and quits without asking.
    void endOnSignal();
    bool operationRunning() const { return !link_.idle(); }
    // Runs an auto file named on the command line, as the Auto command runs a
    // chosen one (Auto Again repeats it).
    void runAutoFile(const QString& path);
    // An auto file handed over by a file manager or on the command line:
    // "Run auto file NAME on PORT?" with its first lines, then runs it on Yes.
    void offerAutoFile(const QString& path);

    // Echo On: the view inserts typed characters itself; Off: only the
    // console's echo shows them. Set from the Port Settings dialog.
    void setLocalEcho(bool on);
    bool localEcho() const;

    // Replaces the steady clock (milliseconds) the conversation's line times
    // and time-outs count on.
    void setClock(std::function<qint64()> steadyMsNow) { host_.setClock(std::move(steadyMsNow)); }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void buildActions();
    // Connects the receive path and the port's device reports to the window.
    void wirePort();
    // What runs changed: the commands that would cut into it are greyed and
    // typed keys refused, or all are back.
    void engagedChanged(bool engaged);
    // The busy message when something runs; true then.
    bool refuseWhileEngaged();
    void typingRefused();
    void sendTypedBytes(const QByteArray& bytes);
    // Runs a transfer or auto file as the link's job.
    template <typename T> void startJob(Task<T> job);
    Task<void> pasteJob(QString text);
    // The receive command; the block then comes through the receive path,
    // watched for silence.
    Task<void> receiveJob();

    void editPortSettings();
    void portOpenFailed(const QString& reason);
    void stopOpening();
    void stopEverything();
    void downloadExecutableCommand();
    void autoCommand(bool again);
    void selectTerminalFont();
    void showMemoryView();
    void restoreWindowSize();
    void storeWindowSize();

    void linkIdle();
    // The window's closing steps: its size stored, the port closed.
    void prepareClose();

    std::unique_ptr<SerialPort> port_;
    UserDialogs& dialogs_;
    WindowHost host_;
    MonitorLink link_;
    std::unique_ptr<ReceiveCapture> capture_;
    // Runs while a block is being captured; restarted by every arrival.
    QTimer receiveQuiet_;
    std::unique_ptr<AutoRunner> autoRunner_;
    std::unique_ptr<WindowLog> log_;

    TerminalView* terminal_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* stop_ = nullptr;
    std::map<int, QLineEdit*> fields_;
    std::map<int, QAction*> actions_;
    // Made when first asked for; a child of the window.
    MemoryView* memoryView_ = nullptr;

    // The open under way is start-up's: a failure brings the Port Settings
    // dialog, as the message says.
    bool openingAtStart_ = false;
    RepaintThrottle repaint_;
    QuitControl quit_;
};

} // namespace kestrel
