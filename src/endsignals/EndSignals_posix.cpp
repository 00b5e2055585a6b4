/*
 * Carries SIGINT, SIGTERM and SIGHUP from the handler to the event loop through a non-blocking
 * pipe: the handler writes the signal number, and a notifier on the read end drains it and emits
 * arrived. A second signal runs the last-resort hook and exits at once.
 */
#include "EndSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kestrel {

namespace {
// Shared with the signal handler: only async-signal-safe use there. The pipe
// outlives every handler object, so a signal that comes while one is being
// replaced still lands somewhere.
int signalPipe[2] = {-1, -1};
std::atomic<int> arrivals{0};
std::atomic<EndSignals::LastResort> lastResortNow{nullptr};

constexpr int Handled[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onEndSignal(int sig) {
    // fetch_add returns the earlier count: the first signal goes to the pipe, any later one exits,
    // with 130 for SIGINT's 2.
    if (arrivals.fetch_add(1) >= 1) {
        if (const EndSignals::LastResort last = lastResortNow.load()) last();
        ::_exit(128 + sig);
    }
    const char b = static_cast<char>(sig);
    [[maybe_unused]] auto n = ::write(signalPipe[1], &b, 1);
}
} // namespace

EndSignals::EndSignals(LastResort lastResort, QObject* parent) : QObject(parent) {
    // The pipe is made once and kept; if it cannot be made, no handler is installed.
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    arrivals = 0;
    lastResortNow = lastResort;
    auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, [this] {
        char buf[16];
        int sig = 0;
        // Drains every queued byte so the notifier does not fire again; one arrived follows per
        // wake-up.
        for (ssize_t n; (n = ::read(signalPipe[0], buf, sizeof buf)) > 0;)
            sig = static_cast<unsigned char>(buf[0]);
        if (sig != 0) emit arrived(sig);
    });
    notifier_ = std::move(notifier);
    struct sigaction sa {};
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : Handled)
        ::sigaction(sig, &sa, nullptr);
}

EndSignals::~EndSignals() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    for (int sig : Handled)
        ::sigaction(sig, &sa, nullptr);
    lastResortNow = nullptr;
}

} // namespace kestrel
