#include "Watch.h"

#include "CliCommands.h"
#include "CliHost.h"
#include "ConsoleIo.h"
#include "MonitorLink.h"
#include "SerialPort.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <cerrno>
#include <unistd.h>

namespace kestrel::cli {

namespace {

class RealQuietTimer : public QuietTimer {
public:
    explicit RealQuietTimer(int ms) {
        timer_.setSingleShot(true);
        timer_.setInterval(ms);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (onQuiet) onQuiet();
        });
    }
    void restart() override { timer_.start(); }
    void stop() override { timer_.stop(); }

private:
    QTimer timer_;
};

// What tells one version of the file from the next: a rewrite changes its
// length or time, a file renamed over it or made again has times of its own.
struct FileState {
    bool exists = false;
    qint64 size = 0;
    QDateTime modified;
    QDateTime changed;
    QDateTime born;
    bool operator==(const FileState& o) const = default;
};

FileState stateOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return {};
    return {true, info.size(), info.lastModified(),
            info.fileTime(QFileDevice::FileMetadataChangeTime), info.birthTime()};
}

} // namespace

std::unique_ptr<QuietTimer> makeQuietTimer(int ms) {
    return std::make_unique<RealQuietTimer>(ms);
}

struct FileWatch::Seen {
    FileState file;
};

FileWatch::FileWatch(const QString& path, std::unique_ptr<QuietTimer> timer, QObject* parent)
    : QObject(parent), path_(QFileInfo(path).absoluteFilePath()), timer_(std::move(timer)),
      seen_(std::make_unique<Seen>()) {
    timer_->onQuiet = [this] { quiet(); };
    watcher_.addPath(QFileInfo(path_).absolutePath());
    seen_->file = stateOf(path_);
    followFile();
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { changed(true); });
    // The folder also reports every other file of a build: only a change to
    // this file counts.
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { changed(false); });
}

FileWatch::~FileWatch() = default;

// A file renamed over or deleted and created again is another file, which a
// watch on the name does not follow by itself: the watch is made again.
void FileWatch::followFile() {
    watcher_.removePath(path_);
    if (stateOf(path_).exists) watcher_.addPath(path_);
}

void FileWatch::changed(bool fromFile) {
    const FileState now = stateOf(path_);
    if (!fromFile && now == seen_->file) return;
    seen_->file = now;
    followFile();
    timer_->restart();
}

void FileWatch::quiet() {
    const FileState now = stateOf(path_);
    // Written to since the last notice: the notice is on its way, and the
    // quiet period starts again.
    if (!(now == seen_->file)) {
        seen_->file = now;
        followFile();
        timer_->restart();
        return;
    }
    // Gone (between the delete and the create of a rename): wait for it.
    if (!now.exists) return;
    emit settled();
}

Task<int> runWatch(Session& s, const Options& o, std::unique_ptr<QuietTimer> timer) {
    const QString& path = o.arguments[0];
    const bool isLoad = o.command == QLatin1String("load");
    FileWatch watch(path, std::move(timer));
    bool runWanted = QFileInfo::exists(path);
    bool running = false;
    bool ending = false;
    int status = ExitOk;
    const auto end = [&](int endStatus) {
        ending = true;
        status = endStatus;
        s.link.wake();
    };
    // A lost device fails what runs, not the watch: the port looks for it
    // again, and a change meanwhile is run once it is back.
    s.waitsForDevice = true;
    const auto done = qScopeGuard([&s] { s.waitsForDevice = false; });

    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    // Ctrl-C stays the program's, the other keys go to the console.
    RawTerminal raw(RawTerminal::Signals::ToProgram);
    InputNotifier input;
    bool inputOpen = true;
    // The connections go before what they use.
    QObject context;
    // A change while the command runs is taken up once it has ended.
    QObject::connect(&watch, &FileWatch::settled, &context, [&] {
        runWanted = true;
        s.link.wake();
    });
    // Ctrl-C: the running command has been stopped already (and ends with
    // 1); an idle watch ends with the signal's status.
    QObject::connect(&s.interrupts, &InterruptBridge::interrupted, &context,
                     [&](int sig) { end(running ? ExitTransferFailed : 128 + sig); });
    QObject::connect(&s.port, &SerialPort::deviceRestored, &context, [&] {
        input.setEnabled(inputOpen && !running);
        s.link.wake();
    });
    QObject::connect(&input, &InputNotifier::activated, &context, [&] {
        // Piped input waits for the device; typed keys go where the window's
        // go, nowhere, and Ctrl-] still ends the watch.
        if (!terminal && !s.port.portOpen()) {
            input.setEnabled(false);
            return;
        }
        char buffer[4096];
        const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) {
            // Input ended; the watch goes on until Ctrl-C.
            inputOpen = false;
            input.setEnabled(false);
            return;
        }
        QByteArray bytes(buffer, n);
        if (terminal) {
            if (const qsizetype quit = bytes.indexOf('\x1d'); quit >= 0) { // Ctrl-]
                bytes.truncate(quit);
                end(ExitOk);
            }
        } else {
            bytes.replace('\n', '\r');
        }
        MonitorLink::Operation keystrokes(s.link);
        s.link.sendText(bytes);
    });

    s.host.note(
        QStringLiteral("watching %1; %2 ends")
            .arg(path, terminal ? QStringLiteral("Ctrl-C or Ctrl-]") : QStringLiteral("Ctrl-C")));
    if (!runWanted) s.host.note(QStringLiteral("%1 does not exist yet; waiting for it").arg(path));
    const QString again = isLoad ? QStringLiteral("%1 changed, loading again.")
                                 : QStringLiteral("%1 changed, running it again.");
    bool first = true;
    while (!ending) {
        if (!runWanted || !s.port.portOpen()) {
            co_await s.link.untilWoken();
            continue;
        }
        runWanted = false;
        s.host.endOpenLine();
        s.host.note(first ? (isLoad ? QStringLiteral("loading %1.").arg(path)
                                    : QStringLiteral("running %1.").arg(path))
                          : again.arg(path));
        first = false;
        input.setEnabled(false);
        running = true;
        // A Stop that ended the last run does not end this one.
        s.link.clearAbort();
        const int runStatus = co_await runCommand(s, o);
        running = false;
        input.setEnabled(inputOpen);
        if (!ending) status = runStatus;
        // An auto file's own quit ends the watch too.
        if (s.host.quitRequested()) break;
    }
    if (!s.port.portOpen() && !ending) status = ExitTransferFailed;
    s.host.endOpenLine();
    co_return status;
}

} // namespace kestrel::cli
