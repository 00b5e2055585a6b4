// Help and version are text for a terminal: the window's program gives them
// where no display can be reached, and ends with success.
#include "AppIdentity.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <functional>

#include <gtest/gtest.h>

namespace kestrel::test {
namespace {

// What one run left behind: how it ended, its exit code, and all it wrote to standard output and
// standard error.
struct Outcome {
    QProcess::ExitStatus status;
    int code;
    QString out;
    QString err;
};

Outcome runWithoutDisplay(const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these three variables the program has no display to reach, so a pass shows that help
    // and version are answered before any display is needed.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KESTREL_BINARY_DIR "/src/app/kestrel"), arguments);
    // A run still going after 30 seconds is killed and counted as a failure; its outcome is still
    // returned and checked.
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
        ADD_FAILURE() << "still running";
    }
    return {program.exitStatus(), program.exitCode(),
            QString::fromLocal8Bit(program.readAllStandardOutput()),
            QString::fromLocal8Bit(program.readAllStandardError())};
}

TEST(CommandLineTest, HelpAndVersionNeedNoDisplay) {
    struct Case {
        QStringList arguments;
        std::function<bool(const QString&)> printed;
    };
    const auto help = [](const QString& out) {
        return out.startsWith(QStringLiteral("Usage: ")) &&
               out.contains(QStringLiteral("--port")) &&
               out.contains(QStringLiteral("--simulator")) &&
               out.contains(QStringLiteral("autofile"));
    };
    const auto version = [](const QString& out) {
        // The whole of standard output must be this one line, with nothing before or after it.
        return out == QStringLiteral("Kestrel %1\n").arg(fullVersion());
    };
    const Case cases[] = {
        {{"--help"}, help},
        {{"-h"}, help},
        {{"--port", "/dev/ttyS0", "--help", "demo.sio"}, help},
        {{"--version"}, version},
        {{"-v"}, version},
    };
    for (const Case& c : cases) {
        const std::string name = c.arguments.join(QLatin1Char(' ')).toStdString();
        const Outcome run = runWithoutDisplay(c.arguments);
        EXPECT_EQ(run.status, QProcess::NormalExit) << name << ": " << run.err.toStdString();
        EXPECT_EQ(run.code, 0) << name << ": " << run.err.toStdString();
        EXPECT_TRUE(c.printed(run.out)) << name << ": " << run.out.toStdString();
        // Nothing may go to standard error, not even a warning.
        EXPECT_TRUE(run.err.isEmpty()) << name << ": " << run.err.toStdString();
    }
}

} // namespace
} // namespace kestrel::test
