/*
 * Ties a text-mode SessionLog to the window's two check items. The commands open, close or
 * re-stamp the log and then showState sets the checks from the log's real state. A write failure
 * is held while the busy function says an operation runs, and is shown by operationFinished.
 */
#include "WindowLog.h"

#include "Host.h"
#include "UserDialogs.h"

#include <QAction>

namespace kestrel {

WindowLog::WindowLog(QWidget* window, Host& host, UserDialogs& dialogs, QAction* logAction,
                     QAction* stampAction, std::function<bool()> busy, SessionLog::Clock clock)
    : window_(window), host_(host), dialogs_(dialogs), logAction_(logAction),
      stampAction_(stampAction), busy_(std::move(busy)),
      log_(SessionLog::Mode::Text, std::move(clock)) {
    // Either action may be null; showState skips a missing one.
    for (QAction* action : {logAction_, stampAction_})
        if (action) action->setCheckable(true);
    log_.setFailureHandler([this](const QString& text) { failed(text); });
    showState();
}

void WindowLog::logToFileCommand() {
    if (log_.isOpen()) {
        log_.close();
        host_.setField(FieldState, QStringLiteral("Log closed."));
    } else if (const std::optional<QString> path = dialogs_.saveFileName(
                   window_, {QStringLiteral("Log Files (*.log) | *.log | All Files (*.*) | *.* ||"),
                             QStringLiteral("log"), QStringLiteral("kestrel.log"), true})) {
        // open returns an error text on failure; the log stays closed, and showState clears the
        // check.
        if (const auto error = log_.open(*path)) {
            host_.messageBox(QStringLiteral("Cannot open the log %1 (%2).").arg(*path, *error));
        } else {
            host_.setField(FieldState, *path);
        }
    }
    // Run after every outcome, a cancelled chooser included: triggering the item has already
    // toggled its check.
    showState();
}

void WindowLog::timestampsCommand() {
    log_.setTimestamps(!log_.timestamps());
    showState();
}

void WindowLog::showState() {
    // A triggered check item has toggled itself; the log says what it is.
    if (logAction_) logAction_->setChecked(log_.isOpen());
    if (stampAction_) stampAction_->setChecked(log_.timestamps());
}

void WindowLog::failed(const QString& text) {
    showState();
    host_.setField(FieldState, QStringLiteral("Log stopped."));
    heldFailure_ = text;
    // Without a busy function, or when nothing runs, the failure is shown at once.
    if (!busy_ || !busy_()) operationFinished();
}

void WindowLog::operationFinished() {
    if (heldFailure_.isEmpty()) return;
    // The held text is cleared before the box is shown, so a second call shows nothing.
    const QString text = std::exchange(heldFailure_, QString());
    host_.messageBox(text);
}

} // namespace kestrel
