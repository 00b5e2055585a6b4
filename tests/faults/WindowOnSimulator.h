#pragma once
// The real main window on Kestrel's own serial component, with the monitor
// simulator at the far end of a pseudo-terminal. The conversation's line
// times and time-outs run on a steady clock four times as fast as the real
// one, so a monitor that never answers costs half a second, not two.
#include "ControlIds.h"
#include "MainDialog.h"
#include "QtSerialPortComponent.h"
#include "ScriptedDialogs.h"
#include "Simulator.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kestrel::test {

class WindowOnSimulator : public ::testing::Test {
protected:
    ~WindowOnSimulator() override;

    // Starts the simulator with `options` and opens the window on it (or on
    // `device`, a link the simulator keeps pointing at its current device).
    void start(const QStringList& options, const QString& device = {});
    // A fresh settings store holding the first port at 115200,n,8,1.
    static void storeTheLine();

    QString writeFile(const QString& name, const QByteArray& bytes);
    static QByteArray pattern(qsizetype size);

    // Runs `action` from the event loop once `ready` holds, looked at every
    // time the window dispatches messages (inside the transfers' waits too).
    void when(std::function<bool()> ready, std::function<void()> action);
    // A menu or key command, timed to the end of the job it starts.
    // `started` runs as soon as the command has returned, before the event
    // loop has run: the job is waiting for the monitor's first answer.
    qint64 runTimed(int command, const std::function<void()>& started = {});
    void run(int command) { runTimed(command); }
    // Runs the event loop until the window's job has ended.
    bool jobEnded() const;
    // Frames the counter says the monitor has acknowledged, from "%06lx/%06lx".
    int framesCounted() const;

    // Nothing left held: no transfer, no suppressed display, receive events
    // on, no operation running.
    void expectReleased() const;
    QString field(int id) const { return window->field(id)->text(); }
    QByteArray terminalText() const;
    // Types a line into the terminal and waits for the monitor's prompt.
    bool typeAndSeePrompt(const QString& line);

    QTemporaryDir dir;
    std::unique_ptr<Simulator> sim;
    ScriptedDialogs dialogs;
    QtSerialPortComponent* port = nullptr;
    std::unique_ptr<MainDialog> window;

private:
    QElapsedTimer clock_;
    QTimer watch_;
};

} // namespace kestrel::test
