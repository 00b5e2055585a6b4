// kestrel-cli: the window's conversation, transfers and interpreter for
// scripts and build loops.
#include "AppIdentity.h"
#include "CliCommands.h"
#include "CliHost.h"
#include "CliLogs.h"
#include "CliOptions.h"
#include "ConsoleIo.h"
#include "DeviceMap.h"
#include "Expect.h"
#include "LineSettings.h"
#include "MonitorLink.h"
#include "PortFactory.h"
#include "PortLossText.h"
#include "PortProfile.h"
#include "Task.h"
#include "Watch.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace kestrel;
using namespace kestrel::cli;

namespace {

// The window's stored port and line settings, read as data only; nothing is
// written back.
void applyStoredDefaults(SerialPort& port) {
    applyStoredPortChoice(port, QSettings());
}

// Opens the port, runs the command (or the watch) and the terminal that may
// follow it, and waits until what was sent has crossed the line; the exit
// status.
Task<int> runSession(Session& session, const Options& options, std::optional<int> commPort,
                     Session*& running) {
    SerialPort& port = session.port;
    CliHost& host = session.host;
    MonitorLink& link = session.link;
    InterruptBridge& interrupts = session.interrupts;
    {
        // A network port connects in the background; the wait for it ends at
        // its outcome or at Ctrl-C.
        QObject context;
        QObject::connect(&port, &SerialPort::opened, &context, [&link] { link.wake(); });
        QObject::connect(&port, &SerialPort::openFailed, &context, [&link] { link.wake(); });
        if (port.beginOpen())
            while (port.portOpening())
                co_await link.pause();
    }
    if (!port.portOpen()) {
        host.note(QStringLiteral("cannot open %1: %2").arg(port.deviceName(), port.lastError()));
        // A bare name is a file of the working folder; say so when /dev has it.
        const QString inDev = QStringLiteral("/dev/") + options.port;
        if (!commPort && !options.port.isEmpty() && !options.port.contains(u'/') &&
            QFileInfo::exists(inDev))
            host.note(QStringLiteral("%1 is a device: give it as -p %1").arg(inDev));
        if (options.port.isEmpty() && !hasStoredPort(QSettings())) {
            const QStringList devices = serialDevices();
            host.note(QStringLiteral(
                          "no port was given or stored (-p DEVICE), so COM%1 (%2) was tried; %3 "
                          "(`kestrel-cli ports` lists them)")
                          .arg(port.commPort())
                          .arg(port.deviceName(),
                               devices.isEmpty() ? QStringLiteral("no serial devices were found")
                                                 : QStringLiteral("serial devices here: ") +
                                                       devices.join(QStringLiteral(", "))));
        }
        co_return ExitUsage;
    }

    QObject context;
    bool lossReported = false;
    QObject::connect(&port, &SerialPort::deviceLost, &context, [&](const QString& reason) {
        // The end of a command may have said it already, from the port's
        // last error, while the port still let the last bytes be read.
        if (!lossReported)
            host.note(running && running->waitsForDevice ? portLostText(reason) : reason);
        lossReported = true;
        // A lost device ends a sleeping auto file at once; it then ends itself.
        link.cutSleep();
    });
    QObject::connect(&port, &SerialPort::deviceRestored, &context, [&] {
        lossReported = false;
        host.note(portReopenedText(port));
    });
    running = &session;
    const auto forget = qScopeGuard([&running] { running = nullptr; });

    // Run as a test: the console's text (only what the receive path takes
    // from the line, not the program's own lines) is watched from here on,
    // and the time counts from the start of the command.
    std::optional<TestRun> test;
    QTimer deadline;
    bool commandRunning = true;
    bool consoleText = false;
    if (runsAsTest(options)) {
        const auto bytes = [](const QStringList& texts) {
            QList<QByteArray> out;
            for (const QString& t : texts)
                out << t.toLocal8Bit();
            return out;
        };
        test.emplace(bytes(options.expected), bytes(options.failures));
        session.test = &*test;
        link.setReceiveHandler([&] {
            consoleText = true;
            link.takeReceived();
            consoleText = false;
        });
        // The job is woken from the event loop, once the text has been
        // shown and the receive path is done with it.
        host.onShown = [&](const QByteArray& text) {
            if (consoleText && test->watch.take(text) != TextWatch::Found::Nothing)
                QTimer::singleShot(0, &context, [&link] { link.wake(); });
        };
        if (options.timeoutMs) {
            test->deadlineMs = host.steadyMs() + *options.timeoutMs;
            deadline.setSingleShot(true);
            deadline.setTimerType(Qt::PreciseTimer);
            QObject::connect(&deadline, &QTimer::timeout, &context, [&] {
                const qint64 left = test->deadlineMs - host.steadyMs();
                if (left > 0) return deadline.start(int(std::min<qint64>(left, 1 << 30)));
                test->timedOut = true;
                // A command still running is stopped, as Ctrl-C stops it.
                if (commandRunning) stopRunning(session);
                link.wake();
            });
            deadline.start(int(std::min<qint64>(*options.timeoutMs, 1 << 30)));
        }
        // The link wakes the job at a lost device.
        QObject::connect(&port, &SerialPort::deviceLost, &context,
                         [&] { test->deviceLost = true; });
    }
    const auto unhook = qScopeGuard([&] {
        session.test = nullptr;
        host.onShown = nullptr;
        link.setReceiveHandler(nullptr);
    });

    Task<int> command = options.watch ? runWatch(session, options) : runCommand(session, options);
    int status = co_await command;
    commandRunning = false;
    // The outcome is told, and the port closed, only once what was sent has
    // crossed the line. The console's answers meanwhile are not shown: they
    // stay for a terminal that follows. A verdict the console has printed
    // stands whatever happens to the line after it.
    const bool verdictPrinted = test && test->watch.found() != TextWatch::Found::Nothing;
    if (interrupts.endingSignal() == 0 && !verdictPrinted) {
        ReceiveEventsOff quiet(link);
        status = co_await deliverSent(session, status);
    }
    if (const int sig = interrupts.endingSignal(); sig != 0) {
        host.endOpenLine();
        port.setPortOpen(false);
        // A command that was running was stopped (and says so with 1); only
        // an idle terminal ends with the signal's own status. The watch has
        // told which it was.
        if (options.watch) co_return status;
        co_return options.command == QLatin1String("term") ? 128 + sig : ExitTransferFailed;
    }
    host.endOpenLine();
    {
        // A loss noticed during the command's last step is announced from
        // the event loop; let it through before deciding what to say and how
        // to exit. Whatever the console says meanwhile (the prompt after a
        // transfer) is not printed by chance of timing; it stays for a
        // terminal that follows.
        ReceiveEventsOff quiet(link);
        co_await link.pause(host.steadyMs());
    }
    if (!port.portOpen() && !lossReported && !port.lastError().isEmpty()) {
        host.note(port.lastError());
        lossReported = true;
    }
    if (test) status = co_await awaitVerdict(session, status);
    // The watch was a terminal all along.
    if (options.thenTerminal && !options.watch && options.command != QLatin1String("term") &&
        !host.quitRequested() && port.portOpen()) {
        const int termStatus = co_await runTerminal(session);
        if (status == ExitOk) status = termStatus;
        if (interrupts.endingSignal() == 0) {
            ReceiveEventsOff quiet(link);
            status = co_await deliverSent(session, status);
        }
    }
    host.endOpenLine();
    port.setPortOpen(false);
    co_return status;
}

} // namespace

int main(int argc, char** argv) {
    // A closed descriptor 0 would otherwise be taken by the first thing the
    // program opens, and `term` would read from it. A reader of standard
    // output that goes away must not end a transfer, nor a log that reaches
    // the file-size limit the program: the failed write says why.
    openStandardDescriptors();
    QCoreApplication app(argc, argv);
    kestrel::nameApplication();

    const ParseResult parsed = parseCommandLine(app.arguments().mid(1));
    if (const auto* usage = std::get_if<Usage>(&parsed)) {
        std::fputs(usage->text.toLocal8Bit().constData(), usage->exitStatus ? stderr : stdout);
        return usage->exitStatus;
    }
    const Options& options = std::get<Options>(parsed);
    if (options.command == QLatin1String("ports")) return listPorts(stdout, stderr);
    if (options.raw && ::isatty(STDOUT_FILENO) == 1) {
        std::fputs("kestrel-cli: --raw writes the memory's bytes themselves, which a terminal "
                   "would take as commands: send standard output to a file or a pipe\n",
                   stderr);
        return ExitUsage;
    }

    // The result of dump and compare has standard output to itself (the
    // bytes of a raw dump for a pipe): the terminal's text, the console's and
    // the program's own lines, goes to standard error.
    const bool resultOut =
        options.command == QLatin1String("dump") || options.command == QLatin1String("compare");
    CliHost host(resultOut ? stderr : stdout, stderr, !options.quiet);
    // A console program may colour the interactive terminal; the commands
    // show its bytes, they do not let it drive the user's terminal.
    const bool attached = options.command == QLatin1String("term") || options.watch;
    host.setVisibleControls(!attached || options.visibleControls);
    CliLogs logs;
    if (const auto error = logs.open(options, host)) {
        host.note(*error);
        return ExitUsage;
    }
    // A device path or a network name (rfc2217://, tcp://) picks the component;
    // COM1 to COM8 are the port numbers the window's Com buttons stand for.
    const std::optional<int> commPort = commPortInName(options.port);
    QString portNameError;
    const auto portObject =
        logs.tap(makeSerialPort(commPort ? QString() : options.port, &portNameError));
    if (!portObject) {
        host.note(portNameError);
        return ExitUsage;
    }
    SerialPort& port = *portObject;
    QObject::connect(&port, &SerialPort::notice, [&host](const QString& text) { host.note(text); });
    applyStoredDefaults(port);
    if (commPort) port.setCommPort(*commPort);
    if (!options.settings.isEmpty() && (!options.line || !port.setSettings(*options.line))) {
        host.note(QStringLiteral("line settings '%1' refused (expected speed,parity,data,stop "
                                 "such as 115200,n,8,1)")
                      .arg(options.settings));
        return ExitUsage;
    }
    port.setFlowControl(options.flow);

    MonitorLink link(port, host);
    link.setVerifyDownloads(options.verify);
    // Said once, whatever is running: a transfer then fails on its own terms.
    // The terminal and the watch stay, and the port looks for the device
    // every second, as the window does.
    Session* running = nullptr;
    // Ctrl-C is the Stop button. SIGTERM and SIGHUP stop a running command
    // the same way (its ending bytes still go out) and then end the program.
    InterruptBridge interrupts([&](int) {
        if (running) stopRunning(*running);
        // A connection still being made ends there.
        if (port.portOpening()) port.setPortOpen(false);
        link.wake();
    });
    Session session{link, port, host, interrupts};

    // Everything from the open to the last byte delivered runs as one job,
    // in the event loop.
    int status = ExitUsage;
    bool ended = false;
    // Nothing else runs yet: the session is the link's first job.
    [[maybe_unused]] const bool started = link.start(
        [](Task<int> job, int& out) -> Task<void> {
            out = co_await job;
        }(runSession(session, options, commPort, running), status),
        [&ended] {
            ended = true;
            QCoreApplication::exit();
        });
    if (!ended) app.exec();
    return status;
}
