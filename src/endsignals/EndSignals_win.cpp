// A console's Ctrl-C is SIGINT, as on other systems; Ctrl-Break and the
// console's close ask the program to end, as SIGTERM does. A program without
// a console (the window) gets none of them.
#include "EndSignals.h"

#include <QMetaObject>

#include <atomic>
#include <csignal>

#include <windows.h>

namespace kestrel {

namespace {
// Shared with the control handler, which runs on a thread of its own.
std::atomic<int> arrivals{0};
std::atomic<EndSignals*> target{nullptr};
std::atomic<EndSignals::LastResort> lastResortNow{nullptr};

BOOL WINAPI onControl(DWORD event) {
    const int sig = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    if (arrivals.fetch_add(1) >= 1) {
        if (const EndSignals::LastResort last = lastResortNow.load()) last();
        ::ExitProcess(128 + sig);
    }
    if (EndSignals* to = target.load())
        QMetaObject::invokeMethod(
            to, [to, sig] { emit to->arrived(sig); }, Qt::QueuedConnection);
    return TRUE;
}
} // namespace

EndSignals::EndSignals(LastResort lastResort, QObject* parent) : QObject(parent) {
    arrivals = 0;
    lastResortNow = lastResort;
    target = this;
    ::SetConsoleCtrlHandler(onControl, TRUE);
}

EndSignals::~EndSignals() {
    ::SetConsoleCtrlHandler(onControl, FALSE);
    target = nullptr;
    lastResortNow = nullptr;
}

} // namespace kestrel
