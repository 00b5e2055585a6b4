// The receive path on a real pseudo-terminal: the console's text reaches the
// terminal from the event loop, never from inside a call that looks at the
// port's buffer, nothing waits unseen once a conversation gives the line
// back, and a console that prints faster than it is read (a writer thread
// floods the pty) neither freezes the window nor loses a byte.
#include "LineText.h"
#include "MonitorLink.h"
#include "Pty.h"
#include "PtyWaits.h"
#include "QtSerialPortComponent.h"
#include "RecorderHost.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace kestrel {
namespace {

using test::line;
using test::reachedTheSlave;

using sim::Pty;
using test::RecorderHost;
using test::TestClock;

QByteArray consoleText(qsizetype size) {
    QByteArray text;
    for (int line = 0; text.size() < size; ++line)
        text += "line " + QByteArray::number(line) + QByteArray(line % 50, '.') + "\r\n";
    text.truncate(size);
    return text;
}

class ReceivePath : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pty.open(), "");
        port.setDeviceOverride(QString::fromStdString(pty.slavePath()));
        ASSERT_TRUE(port.setSettings(line("115200,n,8,1")));
        ASSERT_TRUE(port.setPortOpen(true)) << port.lastError().toStdString();
    }
    bool shown(const QByteArray& text) {
        return QTest::qWaitFor([&] { return host.rawTerminal() == text; }, 3000);
    }

    Pty pty;
    QtSerialPortComponent port;
    TestClock clock{false};
    RecorderHost host{clock};
    MonitorLink link{port, host};
};

// A conversation that looks at the buffer makes the port fetch from the
// device and say so there and then; the text is shown only once the event
// loop runs, so the conversation never finds its answer taken away.
TEST_F(ReceivePath, ShowsFromTheEventLoopNeverInsideACallThatLooksAtTheBuffer) {
    pty.write("x");
    ASSERT_TRUE(reachedTheSlave(pty, 1));
    QSignalSpy arrivals(&port, &SerialPort::readyRead);
    EXPECT_EQ(port.inBufferCount(), 1);
    EXPECT_EQ(arrivals.count(), 1);
    EXPECT_TRUE(host.rawTerminal().isEmpty());
    EXPECT_TRUE(shown("x"));
}

// The bytes came, and were told of, while a conversation held the line; no
// more come after it. They must not wait unseen for the next arrival.
TEST_F(ReceivePath, WhatCameWhileTheLineWasHeldIsShownOnceItIsGivenBack) {
    {
        const ReceiveEventsOff conversation(link);
        QSignalSpy arrivals(&port, &SerialPort::readyRead);
        pty.write(">>");
        ASSERT_TRUE(arrivals.wait(1000));
        QCoreApplication::processEvents();
        EXPECT_TRUE(host.rawTerminal().isEmpty());
    }
    EXPECT_TRUE(shown(">>"));
}

// A receive pass may open a dialog (a capture that cannot write its file),
// which runs the event loop; what arrives meanwhile waits for the pass to end
// and is then taken in order, by a pass of its own.
TEST_F(ReceivePath, APassThatRunsTheEventLoopIsNotEnteredAgain) {
    int depth = 0;
    int deepest = 0;
    link.setCapturing(true);
    link.setCaptureWriter([&](const QByteArray& chunk) {
        deepest = std::max(deepest, ++depth);
        if (chunk.startsWith("first")) {
            pty.write("second");
            EXPECT_TRUE(reachedTheSlave(pty, 6));
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
        }
        --depth;
        return qsizetype(0);
    });
    pty.write("first");
    EXPECT_TRUE(shown("firstsecond")) << host.rawTerminal().constData();
    EXPECT_EQ(deepest, 1);
}

// Without a bound the receive loop keeps reading while the flood lasts, so one
// event swallows megabytes and the window answers nothing until it ends.
TEST(ReceiveFlood, EveryEventTakesABoundedPieceAndNothingIsLost) {
    Pty pty;
    ASSERT_EQ(pty.open(), "");
    QtSerialPortComponent port;
    port.setDeviceOverride(QString::fromStdString(pty.slavePath()));
    ASSERT_TRUE(port.setSettings(line("115200,n,8,1")));
    ASSERT_TRUE(port.setPortOpen(true)) << port.lastError().toStdString();
    TestClock clock(false);
    RecorderHost host(clock);
    MonitorLink link(port, host);

    const QByteArray flood = consoleText(2 * 1024 * 1024);
    std::atomic<bool> written = false;
    std::thread writer([&] { written = pty.write(flood.toStdString()); });
    QDeadlineTimer deadline(20'000);
    while (host.rawTerminal().size() < flood.size() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    writer.join();

    ASSERT_TRUE(written);
    EXPECT_EQ(host.rawTerminal(), flood);
    qsizetype largest = 0;
    for (const QByteArray& chunk : host.appended)
        largest = std::max(largest, chunk.size());
    EXPECT_LE(largest, 16 * 1024);
}

} // namespace
} // namespace kestrel
