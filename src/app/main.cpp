// Kestrel: a serial terminal for the Net Yaroze console's resident monitor.
#include "AppIdentity.h"
#include "EndSignals.h"
#include "MainDialog.h"
#include "PortFactory.h"
#include "SimulatorLauncher.h"
#include "WidgetDialogs.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

#include <memory>

namespace {

// True when the command line asks only for help or the version, with nothing
// the parser does not know (Qt's own -platform or -style would be unknown to
// it before QApplication has taken them out). --help-all is left to the
// window's application: only it knows the window system's options it lists.
bool asksOnlyForText(QCommandLineParser& parser, int argc, char** argv,
                     const QCommandLineOption& help, const QCommandLineOption& version) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!parser.parse(arguments)) return false;
    if (parser.optionNames().contains(QStringLiteral("help-all"))) return false;
    return parser.isSet(help) || parser.isSet(version);
}

} // namespace

int main(int argc, char** argv) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serial terminal and loader for the Net Yaroze console."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Open DEVICE (e.g. /dev/ttyACM0 or a pseudo-terminal) instead of the "
                       "stored port number, for this session; rfc2217://HOST:PORT or "
                       "tcp://HOST:PORT connects to a serial line served over the network."),
        QStringLiteral("DEVICE"));
    parser.addOption(portOption);
    const QCommandLineOption simulatorOption(
        QStringLiteral("simulator"),
        QStringLiteral("Start the monitor simulator and connect to it (no console needed)."));
    parser.addOption(simulatorOption);
    parser.addPositionalArgument(QStringLiteral("autofile"),
                                 QStringLiteral("An auto file (.sio) to run once started."),
                                 QStringLiteral("[autofile]"));

    // Help and version are text for a terminal, answered where no display
    // can be reached (over ssh, in a package check): a window's application
    // would stop for want of one before it printed anything.
    if (asksOnlyForText(parser, argc, argv, helpOption, versionOption)) {
        QCoreApplication app(argc, argv);
        kestrel::nameApplication();
        QCoreApplication::setApplicationVersion(kestrel::fullVersion());
        parser.process(app); // prints, then ends the program
        return 0;
    }

    QApplication app(argc, argv);
    kestrel::nameApplication();
    // Ties the window to kestrel.desktop (its icon and name in the task bar).
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrel"));
    parser.process(app);

    // A device path or a network name (rfc2217://, tcp://) picks the component.
    QString portName = parser.value(portOption);
    kestrel::SimulatorLauncher simulator;
    if (parser.isSet(simulatorOption)) {
        if (const auto device = simulator.start()) {
            portName = *device;
        } else {
            QMessageBox::critical(nullptr, QStringLiteral("Kestrel"), simulator.error());
            return 2;
        }
    }

    QString portNameError;
    auto port = kestrel::makeSerialPort(portName, &portNameError);
    if (!port) {
        QMessageBox::critical(nullptr, QStringLiteral("Kestrel"), portNameError);
        return 2;
    }
    kestrel::SerialPort* portEvents = port.get();

    kestrel::WidgetDialogs dialogs;
    kestrel::MainDialog window(std::move(port), dialogs);
    QObject::connect(portEvents, &kestrel::SerialPort::notice, &window,
                     [&window](const QString& t) {
                         window.host().appendToTerminal("\r*** " + t.toLocal8Bit() + " ***\r");
                     });
    // SIGTERM and SIGHUP (a session ending, a kill) and Ctrl-C in the
    // terminal that started it quit the window as its own Exit would, without
    // the question.
    kestrel::EndSignals endSignals;
    QObject::connect(&endSignals, &kestrel::EndSignals::arrived, &window,
                     &kestrel::MainDialog::endOnSignal);
    window.initialise();
    window.show();
    if (!parser.positionalArguments().isEmpty()) {
        const QString autoFile = parser.positionalArguments().front();
        QTimer::singleShot(0, &window, [&window, autoFile] { window.offerAutoFile(autoFile); });
    }
    return app.exec();
}
