#pragma once
// How the conversation, the transfers and the auto files reach the user in
// the window: the terminal view (and the session log behind it), the status
// fields, the progress bar, the title and the window's message boxes.
#include "Host.h"

#include <QPointer>

#include <functional>
#include <map>

class QLineEdit;
class QProgressBar;
class QWidget;

namespace kestrel {

class RepaintThrottle;
class TerminalView;
class UserDialogs;
class WindowLog;

class WindowHost : public Host {
public:
    // The parts of the window it shows things in; they outlive it.
    struct Parts {
        QWidget* window = nullptr;
        TerminalView* terminal = nullptr;
        std::map<int, QLineEdit*> fields;
        QProgressBar* progress = nullptr;
        WindowLog* log = nullptr;
        RepaintThrottle* repaint = nullptr;
    };

    WindowHost(UserDialogs& dialogs, std::function<void()> quitRequested);
    void attach(Parts parts) { parts_ = std::move(parts); }

    // The field texts set since the last paint go into their widgets; the
    // window calls this as it paints, and before anyone reads a field.
    void applyPendingFields() const;
    QLineEdit* field(int id) const;

    // Told every chunk as it is appended, before the filter: for a tool that
    // checks what the terminal was given against what it shows.
    std::function<void(const QByteArray&)> appendWatcher;

    // Replaces the steady clock (milliseconds) the conversation counts on.
    void setClock(std::function<qint64()> steadyMsNow) { clock_ = std::move(steadyMsNow); }

    void appendToTerminal(const QByteArray& chunk) override;
    void clearTerminal() override;
    void setField(int fieldId, const QString& text) override;
    void setProgressRange(int lower, int upper) override;
    void setProgressPosition(int position) override;
    void setTitle(const QString& title) override;
    void messageBox(const QString& text, BoxIcon icon = BoxIcon::Warning) override;
    void beep() override;
    void askUser(const QString& text, std::function<void()> answered) override;
    void withdrawQuestion() override;
    void beforeWait() override;
    qint64 steadyMs() override;
    void requestQuit() override;

private:
    UserDialogs& dialogs_;
    std::function<void()> quitRequested_;
    Parts parts_;
    // Field texts set since the last paint, not yet in their widgets: a
    // transfer sets its fields several times a frame, and laying out each
    // text would sit between the monitor's answer and the next frame.
    mutable std::map<int, QString> pendingFields_;
    std::function<qint64()> clock_;
    // The message of "local msgbox" or "local pause" while it is open.
    QPointer<QWidget> question_;
};

} // namespace kestrel
