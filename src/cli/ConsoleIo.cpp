/*
 * Routes each signal from EndSignals through onInterrupt and then interrupted. The first SIGTERM
 * or SIGHUP is kept, and from then on every delivery, SIGINT included, also emits endRequested.
 */
#include "ConsoleIo.h"

#include <csignal>

namespace kestrel::cli {

InterruptBridge::InterruptBridge(std::function<void(int)> onInterrupt, QObject* parent)
    : QObject(parent), onInterrupt_(std::move(onInterrupt)), signals_(restoreTerminalAtOnce) {
    connect(&signals_, &EndSignals::arrived, this, &InterruptBridge::deliver);
}

InterruptBridge::~InterruptBridge() = default;

void InterruptBridge::deliver(int sig) {
    if (sig != SIGINT && endingSignal_ == 0) endingSignal_ = sig;
    if (onInterrupt_) onInterrupt_(sig);
    emit interrupted(sig);
    if (endingSignal_ != 0) emit endRequested();
}

} // namespace kestrel::cli
