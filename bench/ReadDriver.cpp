// Runs the monitor layer's memory-read job, the one the window's memory view
// and kestrel-cli dump use, on Kestrel's own serial component, with an event
// loop and a host that shows nothing: the memory-read figure without a front
// end.
//
//   kestrel-bench-read DEVICE ADDRESS LENGTH
// prints "seconds S", "cpu S" and "bytes N" lines.
#include "Host.h"
#include "LineSettings.h"
#include "MemoryRead.h"
#include "MonitorLink.h"
#include "QtSerialPortComponent.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <sys/resource.h>

using namespace kestrel;

namespace {

class SilentHost : public Host {
public:
    void appendToTerminal(const QByteArray&) override {}
    void clearTerminal() override {}
    void setField(int, const QString&) override {}
    void setProgressRange(int, int) override {}
    void setProgressPosition(int) override {}
    void setTitle(const QString&) override {}
    void messageBox(const QString& text, BoxIcon) override {
        std::fprintf(stderr, "kestrel-bench-read: message box: %s\n", qPrintable(text));
    }
    void beep() override {}
    void requestQuit() override {}
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fputs("usage: kestrel-bench-read DEVICE ADDRESS LENGTH\n", stderr);
        return 2;
    }
    const quint32 address = QByteArray(argv[2]).toUInt(nullptr, 16);
    const quint32 length = QByteArray(argv[3]).toUInt(nullptr, 16);
    QtSerialPortComponent port;
    port.setDeviceOverride(QString::fromLocal8Bit(argv[1]));
    if (!port.setSettings(*LineSettings::parse(u"115200,n,8,1")) || !port.setPortOpen(true)) {
        std::fprintf(stderr, "kestrel-bench-read: %s\n", qPrintable(port.lastError()));
        return 1;
    }
    SilentHost host;
    MonitorLink link(port, host);
    MemoryBlock block;
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    // The link's first job: nothing else runs.
    [[maybe_unused]] const bool started = link.start(
        [](MonitorLink& l, quint32 a, quint32 n, MemoryBlock& out) -> Task<void> {
            out = co_await readMemory(l, a, n);
        }(link, address, length, block),
        [] { QCoreApplication::exit(); });
    if (link.jobRunning()) app.exec();
    const double seconds = wall.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    if (block.outcome != TransferOutcome::Completed) {
        std::fprintf(stderr, "kestrel-bench-read: %lld of %u bytes: %s\n",
                     static_cast<long long>(block.bytes.size()), length, qPrintable(block.failure));
        return 1;
    }
    std::printf("seconds %.6f\ncpu %.6f\nbytes %lld\n", seconds, cpu,
                static_cast<long long>(block.bytes.size()));
    return 0;
}
