// Drives the memory view's grid (offscreen) on a block as large as a read
// takes, for the memory view's figures.
//
//   kestrel-bench-memory-grid BYTES
//       shows an empty grid, then sets a block of BYTES and reports how long
//       until it has been painted; compares the block with a file's worth of
//       bytes that differ every 4096 bytes; then scrolls through it as a
//       user does (the wheel, Page Down, the scroll bar's thumb dragged from
//       one end to the other) and reports the event loop's longest silence
//       and the slowest paint meanwhile.
//
// Results go to stdout as "name value" lines; the bench runner reads them.
// The grid is the view's own widget on its own model: everything of the view
// whose cost grows with the block.
#include "MemoryGrid.h"
#include "MemoryModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

using namespace kestrel;

namespace {

void report(const char* name, double value) {
    std::printf("%s %.9f\n", name, value);
}

// Times every paint of the viewport and notes when the latest one ended.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(const QElapsedTimer& clock) : clock_(clock) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        // The paint itself runs after this filter returns: it is timed from
        // here to the next turn of the event loop.
        const qint64 began = clock_.nsecsElapsed();
        QTimer::singleShot(0, this, [this, began] {
            lastEnded = clock_.nsecsElapsed();
            slowest = std::max(slowest, lastEnded - began);
            ++paints;
        });
        (void)watched;
        return false;
    }
    qint64 lastEnded = -1;
    qint64 slowest = 0;
    int paints = 0;

private:
    const QElapsedTimer& clock_;
};

QByteArray blockOf(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 random(20261212);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(random() & 0xff);
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const qsizetype size = argc > 1 ? std::atoll(argv[1]) : 0x1000000;
    if (size <= 0) {
        std::fputs("usage: kestrel-bench-memory-grid BYTES\n", stderr);
        return 2;
    }
    QByteArray block = blockOf(size);
    QByteArray file = block;
    for (qsizetype i = 0; i < size; i += 4096)
        file[i] = char(file[i] ^ 0xff);

    QElapsedTimer clock;
    clock.start();
    MemoryModel model;
    MemoryGrid grid(model);
    grid.resize(grid.sizeHint().width(), 800);
    PaintWatch watch(clock);
    grid.viewport()->installEventFilter(&watch);
    grid.show();
    const auto waitFor = [&](auto done, int ms) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    };
    if (!waitFor([&] { return watch.paints > 0; }, 5000)) {
        std::fputs("kestrel-bench-memory-grid: the grid was never painted\n", stderr);
        return 1;
    }

    // The block arrives: from setting it to the end of its first paint.
    const int paintsBefore = watch.paints;
    const qint64 set = clock.nsecsElapsed();
    model.setBlock(0x80000000, block);
    if (!waitFor([&] { return watch.paints > paintsBefore; }, 5000)) {
        std::fputs("kestrel-bench-memory-grid: the block was never painted\n", stderr);
        return 1;
    }
    report("bytes", double(size));
    report("first-paint", double(watch.lastEnded - set) / 1e9);

    const qint64 compareStart = clock.nsecsElapsed();
    const MemoryModel::Comparison result = model.compare(0x80000000, block, file);
    report("compare", double(clock.nsecsElapsed() - compareStart) / 1e9);
    report("compare-differing", double(result.differing));

    // Scrolling: a step every 8 ms (faster than a wheel or a key repeats),
    // while a zero timer notes every turn of the event loop.
    watch.slowest = 0;
    qint64 lastTurn = clock.nsecsElapsed();
    qint64 longestSilence = 0;
    QTimer turns;
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestSilence = std::max(longestSilence, now - lastTurn);
        lastTurn = now;
    });
    QScrollBar* bar = grid.verticalScrollBar();
    const int rows = bar->maximum();
    int step = 0;
    constexpr int WheelSteps = 100, PageSteps = 100, DragSteps = 200;
    QTimer scroller;
    scroller.setInterval(8);
    QObject::connect(&scroller, &QTimer::timeout, [&] {
        const QPointF middle(grid.viewport()->width() / 2.0, grid.viewport()->height() / 2.0);
        if (step < WheelSteps) {
            QWheelEvent wheel(middle, grid.viewport()->mapToGlobal(middle), {}, {0, -120},
                              Qt::NoButton, {}, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(grid.viewport(), &wheel);
        } else if (step < WheelSteps + PageSteps) {
            QKeyEvent page(QEvent::KeyPress, Qt::Key_PageDown, {});
            QCoreApplication::sendEvent(&grid, &page);
        } else if (step < WheelSteps + PageSteps + DragSteps) {
            bar->setValue(int(qint64(rows) * (step - WheelSteps - PageSteps) / (DragSteps - 1)));
        } else {
            scroller.stop();
            QCoreApplication::quit();
        }
        ++step;
    });
    const int paintsBeforeScroll = watch.paints;
    turns.start();
    scroller.start();
    QApplication::exec();
    report("scroll-steps", double(WheelSteps + PageSteps + DragSteps));
    report("scroll-paints", double(watch.paints - paintsBeforeScroll));
    report("scroll-longest-silence", double(longestSilence) / 1e9);
    report("scroll-slowest-paint", double(watch.slowest) / 1e9);
    report("at-end", bar->value() == bar->maximum() ? 1 : 0);
    return 0;
}
