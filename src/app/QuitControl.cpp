#include "QuitControl.h"

#include "MonitorLink.h"

#include <QMetaObject>
#include <QObject>

namespace kestrel {

QuitControl::QuitControl(MonitorLink& link, QObject* context, std::function<bool()> question,
                         std::function<void()> beforeClose, std::function<void()> close)
    : link_(link), context_(context), question_(std::move(question)),
      beforeClose_(std::move(beforeClose)), close_(std::move(close)) {}

QuitControl::Answer QuitControl::ask() {
    if (!question_()) return Answer::No;
    pending_ = true;
    if (link_.idle()) return Answer::Now;
    // Something runs: it is asked to stop, and the window closes once it has.
    link_.requestAbort();
    return Answer::Later;
}

void QuitControl::confirm() {
    if (ask() == Answer::Now) finish();
}

void QuitControl::withoutAsking() {
    pending_ = true;
    if (link_.idle()) linkIdle();
}

void QuitControl::linkIdle() {
    // From the event loop: the job that has just ended unwinds first.
    if (pending_)
        QMetaObject::invokeMethod(
            context_, [this] { finish(); }, Qt::QueuedConnection);
}

void QuitControl::finish() {
    if (!link_.idle() || closeAllowed_) return;
    prepareClose();
    close_();
}

void QuitControl::prepareClose() {
    beforeClose_();
    closeAllowed_ = true;
}

bool QuitControl::closeRequested() {
    if (closeAllowed_) return true;
    if (ask() != Answer::Now) return false;
    prepareClose();
    return true;
}

} // namespace kestrel
