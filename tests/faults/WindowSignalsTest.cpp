// The window's program asked to end by a signal, as a session manager, a
// closed terminal or kill(1) asks it: it ends normally, at once, without a
// question, also with a dialog open, and has stored what a quit stores.
#include "Simulator.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace kestrel::test {
namespace {

class WindowProgram : public ::testing::TestWithParam<int> {};

TEST_P(WindowProgram, EndsNormallyOnASignalWithTheAutoFileOfferOpen) {
    Simulator sim;
    ASSERT_FALSE(sim.devicePath().isEmpty());
    QTemporaryDir home;
    const QString autoFile = home.filePath("boot.sio");
    QFile file(autoFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("local sleep 60\r\n");
    file.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    QProcess window;
    window.setProcessEnvironment(env);
    window.start(QStringLiteral(KESTREL_BINARY_DIR "/src/app/kestrel"),
                 {"--port", sim.devicePath(), autoFile});
    ASSERT_TRUE(window.waitForStarted());
    // Long enough for the offer "Run auto file ...?" to be up; a signal
    // that comes earlier has the same outcome.
    QTest::qWait(1000);
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ::kill(static_cast<pid_t>(window.processId()), GetParam());
    ASSERT_TRUE(window.waitForFinished(5000));
    EXPECT_LT(sinceSignal.elapsed(), 2000);
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit) << window.readAllStandardError().data();
    EXPECT_EQ(window.exitCode(), 0);
    // Nothing reached the console: the offer was not taken.
    EXPECT_TRUE(sim.transcript().received().isEmpty()) << sim.transcript().received().data();
    QSettings stored(home.filePath("config/Tamsworth/Kestrel.conf"), QSettings::IniFormat);
    EXPECT_FALSE(stored.value("Window/Geometry").toByteArray().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, WindowProgram, ::testing::Values(SIGTERM, SIGHUP, SIGINT), [](const auto& info) {
        return std::string(info.param == SIGTERM ? "Term" : info.param == SIGHUP ? "Hup" : "Int");
    });

} // namespace
} // namespace kestrel::test
