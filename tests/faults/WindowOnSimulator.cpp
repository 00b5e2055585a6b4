/*
 * Implements the fixture's helpers. start brings up the simulator, writes the stored line settings
 * and builds the real window on a serial component aimed at the simulator's device, with the
 * window's clock running four times fast. Tests then drive commands through runTimed or run, which
 * wait on the event loop until the window's job ends. when polls a condition from a zero-interval
 * timer, so a test can act in the middle of a transfer.
 */
#include "WindowOnSimulator.h"
#include "TestFiles.h"

#include "TerminalView.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTest>

namespace kestrel::test {

WindowOnSimulator::~WindowOnSimulator() {
    // The watch is stopped before the window goes, so a pending action that touches the window
    // cannot run against a destroyed one.
    watch_.stop();
    window.reset();
    QCoreApplication::processEvents();
}

void WindowOnSimulator::storeTheLine() {
    // These names choose where QSettings keeps its store; clear drops anything an earlier test
    // left there.
    QCoreApplication::setOrganizationName(QStringLiteral("Tamsworth"));
    QCoreApplication::setApplicationName(QStringLiteral("Kestrel"));
    QSettings store;
    store.clear();
    store.setValue(QStringLiteral("Config/CommPort"), 1);
    store.setValue(QStringLiteral("Config/CommSettings"), QStringLiteral("115200,n,8,1"));
}

void WindowOnSimulator::start(const QStringList& options, const QString& device) {
    sim = std::make_unique<Simulator>(options);
    ASSERT_FALSE(sim->devicePath().isEmpty());
    storeTheLine();

    auto serial = std::make_unique<QtSerialPortComponent>();
    port = serial.get();
    port->setDeviceOverride(device.isEmpty() ? sim->devicePath() : device);
    port->setReconnectInterval(250);
    window = std::make_unique<MainDialog>(std::move(serial), dialogs);
    clock_.start();
    // Elapsed time times four: half a real second reads as two seconds to the window's time-outs.
    window->setClock([this] { return clock_.elapsed() * 4; });
    window->initialise();
    window->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(port->portOpen()) << port->lastError().toStdString();
    ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('|').toStdString();
}

QString WindowOnSimulator::writeFile(const QString& name, const QByteArray& bytes) {
    return kestrel::test::writeTestFile(dir, name, bytes);
}

QByteArray WindowOnSimulator::pattern(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

void WindowOnSimulator::when(std::function<bool()> ready, std::function<void()> action) {
    // Only one watch is live at a time: a new call drops the previous condition and action.
    watch_.disconnect();
    watch_.setInterval(0);
    QObject::connect(&watch_, &QTimer::timeout,
                     [this, ready = std::move(ready), action = std::move(action)] {
                         if (!ready()) return;
                         watch_.stop();
                         action();
                     });
    watch_.start();
}

qint64 WindowOnSimulator::runTimed(int command, const std::function<void()>& started) {
    QElapsedTimer timer;
    timer.start();
    window->runCommand(command);
    if (started) started();
    // A transfer or auto file goes on as the window's job once the command
    // has returned; it is timed to its end.
    EXPECT_TRUE(jobEnded());
    return timer.elapsed();
}

bool WindowOnSimulator::jobEnded() const {
    return QTest::qWaitFor([this] { return !window->link().jobRunning(); }, 30000);
}

int WindowOnSimulator::framesCounted() const {
    bool ok = false;
    const int bytes = field(FieldCounter).section(u'/', 0, 0).toInt(&ok, 16);
    // The part before '/' is a hex byte count, and one frame is 0x800 bytes: "001000/…" gives 4096
    // / 2048 = 2. Text that does not parse counts as 0.
    return ok ? bytes / 0x800 : 0;
}

void WindowOnSimulator::expectReleased() const {
    EXPECT_FALSE(window->link().isBusy());
    EXPECT_FALSE(window->link().displaySuppressed());
    EXPECT_FALSE(window->link().lineHeld());
    EXPECT_FALSE(window->operationRunning());
}

QByteArray WindowOnSimulator::terminalText() const {
    return window->terminalView()->terminalText();
}

bool WindowOnSimulator::typeAndSeePrompt(const QString& line) {
    // Clearing first means a prompt left from earlier output cannot satisfy the wait.
    window->host().clearTerminal();
    QTest::keyClicks(window->terminalView(), line);
    QTest::keyClick(window->terminalView(), Qt::Key_Return);
    return QTest::qWaitFor([this] { return terminalText().contains(">>"); }, 3000);
}

} // namespace kestrel::test
