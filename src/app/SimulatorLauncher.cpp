#include "SimulatorLauncher.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace kestrel {

namespace {
constexpr auto ProgramName = "kestrel-monitor-sim";
constexpr int StartTimeoutMs = 5000;

// Where pseudo-terminals exist the simulator opens one; elsewhere it serves
// its line on a TCP port of this machine, which Kestrel opens as tcp://.
QStringList simulatorArguments() {
#ifdef Q_OS_WIN
    return {QStringLiteral("--listen"), QStringLiteral("tcp:127.0.0.1:0")};
#else
    return {};
#endif
}

// The device to open for the first line the simulator prints.
QString deviceFromAnnouncement(const QString& line) {
    if (line.startsWith(QLatin1String("tcp:")) && !line.startsWith(QLatin1String("tcp://")))
        return QStringLiteral("tcp://") + line.mid(4);
    return line;
}

// However this program ends (a kill included), the simulator goes with it.
void endWithParent([[maybe_unused]] QProcess& process) {
#ifdef Q_OS_LINUX
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
}
} // namespace

SimulatorLauncher::~SimulatorLauncher() {
    if (process_.state() == QProcess::NotRunning) return;
#ifdef Q_OS_WIN
    process_.kill(); // a console program takes no close request from a window
#else
    process_.terminate(); // SIGTERM: the simulator closes its device and exits
#endif
    if (!process_.waitForFinished(2000)) process_.kill(), process_.waitForFinished(1000);
}

QString SimulatorLauncher::findProgram() {
    const QString here = QCoreApplication::applicationDirPath();
    const QStringList nearby{here, QDir(here).filePath(QStringLiteral("../../tools/monitor-sim"))};
    QString found = QStandardPaths::findExecutable(QLatin1String(ProgramName), nearby);
    if (found.isEmpty()) found = QStandardPaths::findExecutable(QLatin1String(ProgramName));
    return found;
}

std::optional<QString> SimulatorLauncher::start(const QString& program) {
    if (program.isEmpty()) {
        error_ = QStringLiteral("%1 was not found next to this program or on the PATH.")
                     .arg(QLatin1String(ProgramName));
        return std::nullopt;
    }
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    endWithParent(process_);
    process_.start(program, simulatorArguments());
    if (!process_.waitForStarted(StartTimeoutMs)) {
        error_ = QStringLiteral("%1 could not be started: %2").arg(program, process_.errorString());
        return std::nullopt;
    }
    while (!process_.canReadLine()) {
        if (!process_.waitForReadyRead(StartTimeoutMs)) {
            error_ = QStringLiteral("%1 did not name its device.").arg(program);
            return std::nullopt;
        }
    }
    const QString device =
        deviceFromAnnouncement(QString::fromLocal8Bit(process_.readLine()).trimmed());
    if (device.isEmpty()) {
        error_ = QStringLiteral("%1 did not name its device.").arg(program);
        return std::nullopt;
    }
    return device;
}

} // namespace kestrel
