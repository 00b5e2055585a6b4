#include "ConsoleIo.h"

#include <csignal>

namespace kestrel::cli {

void InterruptBridge::deliver(int sig) {
    if (sig != SIGINT && endingSignal_ == 0) endingSignal_ = sig;
    if (onInterrupt_) onInterrupt_(sig);
    emit interrupted(sig);
    if (endingSignal_ != 0) emit endRequested();
}

} // namespace kestrel::cli
