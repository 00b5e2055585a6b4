// The memory view beside the real window, reading the simulator's memory
// through the binary-read conversation: read, refresh marks, compare marks,
// save, go to, and the line held while it reads.
#include "MemoryView.h"
#include "MemoryGrid.h"
#include "NumberText.h"
#include "Strings.h"
#include "TerminalView.h"
#include "WindowOnSimulator.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <vector>

namespace kestrel::test {
namespace {

constexpr quint32 Base = 0x80010000;
// Three frames of the binary read, the last one short.
constexpr int BlockLength = 2 * 2048 + 1000;

class MemoryViewTest : public WindowOnSimulator {
protected:
    // Each test starts the simulator with the subclass's options, writes a 5096-byte pattern at
    // Base through the window's own data download, and only then opens the view, so every read
    // starts from known memory.
    void SetUp() override {
        start(simulatorOptions());
        // If start failed fatally, the window and simulator behind it cannot be used, so the rest
        // of the setup is skipped rather than run against them.
        if (HasFatalFailure()) return;
        block = pattern(BlockLength);
        put(Base, block);
        view = std::make_unique<MemoryView>(window->link(), dialogs, window.get());
        // The view reports progress into the window's bar as well as its own, which is what the
        // closed-view test watches once the view is gone.
        view->followProgress(window->progressBar());
        view->show();
        view->activateWindow();
        // Key clicks such as Ctrl+R go to the active window, so the view must be active before any
        // test types into it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }
    // The view is parented to the window but also owned here, so it is destroyed now, before the
    // window that is its Qt parent.
    void TearDown() override { view.reset(); }
    // Subclasses override this to pass flags such as pacing or a short read to the simulator; it
    // is read once, in SetUp, before the view exists.
    virtual QStringList simulatorOptions() const { return {}; }

    // Writes `bytes` into the simulator's memory with the window's own data
    // download.
    void put(quint32 address, const QByteArray& bytes) {
        // The file name carries the address in hex (put-80010000.bin for Base), so several puts in
        // one test do not overwrite each other's files.
        const QString file = writeFile(QStringLiteral("put-%1.bin").arg(address, 0, 16), bytes);
        // The address goes to the download dialog as bare hex text, the form the window's download
        // answer takes.
        dialogs.downloadAnswer = DownloadRequest{file, QString::number(address, 16)};
        run(CommandDownloadData);
        // Checking the simulator's memory directly makes sure the bytes really landed before the
        // test goes on to read them back.
        ASSERT_EQ(sim->report().memory(address, bytes.size()), bytes);
    }
    // Types the fields and presses Read; true once the read has ended.
    bool readFromFields(const QString& address, const QString& length) {
        view->addressField()->setText(address);
        view->lengthField()->setText(length);
        QTest::mouseClick(view->readButton(), Qt::LeftButton);
        return readEnded();
    }
    bool readEnded() {
        // Gives up after 30 seconds and then returns false, which the callers turn into a fatal
        // assertion.
        return QTest::qWaitFor([this] { return !view->reading(); }, 30000);
    }
    // Offsets come out in ascending order, so tests compare them with expected vectors built in
    // that same order.
    std::vector<qsizetype> marked(MemoryModel::Mark mark) const {
        std::vector<qsizetype> offsets;
        for (qsizetype i = 0; i < view->model().size(); ++i)
            if (view->model().mark(i) == mark) offsets.push_back(i);
        return offsets;
    }

    QByteArray block;
    std::unique_ptr<MemoryView> view;
};

TEST_F(MemoryViewTest, ReadShowsTheBlockWhileHoldingTheLineAndSaveWritesIt) {
    view->addressField()->setText(QStringLiteral("80010000"));
    // The length is typed in hex: 5096 is 13e8.
    view->lengthField()->setText(QString::number(BlockLength, 16));
    bool sawProgress = false;
    QObject::connect(view->progressBar(), &QProgressBar::valueChanged,
                     [&](int value) { sawProgress |= value > 0; });
    QList<bool> readingSignals;
    QObject::connect(view.get(), &MemoryView::readingChanged,
                     [&](bool reading) { readingSignals << reading; });
    QTest::mouseClick(view->readButton(), Qt::LeftButton);
    // Reading is already true straight after the click, before any byte has come back.
    EXPECT_TRUE(view->reading());
    // The read is the link's job: the window refuses what would cut in.
    EXPECT_TRUE(window->link().jobRunning());
    EXPECT_FALSE(view->readButton()->isEnabled());
    EXPECT_TRUE(view->stopButton()->isEnabled());
    // A data download asked for while the read holds the line is refused with the single
    // upload-in-progress message and does not start.
    window->runCommand(CommandDownloadData);
    EXPECT_EQ(dialogs.messages, QStringList{strings::text(strings::UploadInProgress)});
    ASSERT_TRUE(readEnded());
    // Exactly one change to reading and one back: the read does not flicker off and on between
    // frames.
    EXPECT_EQ(readingSignals, (QList<bool>{true, false}));
    EXPECT_TRUE(sawProgress);
    EXPECT_EQ(view->model().address(), Base);
    EXPECT_EQ(view->model().bytes(), block);
    // The count is decimal and the address hex: 5096 bytes from 80010000.
    EXPECT_EQ(view->statusText(), QStringLiteral("Read 5096 bytes at 80010000."));
    EXPECT_FALSE(view->stopButton()->isEnabled());
    expectReleased();
    // The console's own text is not spoilt by the block.
    EXPECT_TRUE(typeAndSeePrompt(QStringLiteral("dr")));

    // Save As over an existing file replaces it whole, and nothing else is
    // left in the folder.
    const QString saved = dir.filePath(QStringLiteral("memory.bin"));
    // The existing file is 10000 bytes, longer than the block, so a save that only overwrote its
    // start would leave a tail and fail the readAll check below.
    writeFile(QStringLiteral("memory.bin"), QByteArray(10000, 'x'));
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    dialogs.chosenSaveFile = saved;
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), block);
    // Same file list as before the save, so no temporary or extra file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);
    EXPECT_EQ(view->statusText(), QStringLiteral("Saved 5096 bytes at 80010000 to %1.").arg(saved));

    // A save that cannot be written says why and leaves nothing behind.
    dialogs.messages.clear();
    // A path inside a folder that does not exist, so the save cannot open its file.
    dialogs.chosenSaveFile = dir.filePath(QStringLiteral("no-such-folder/memory.bin"));
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages.front().startsWith(
        QStringLiteral("Cannot save %1: ").arg(*dialogs.chosenSaveFile)))
        << dialogs.messages.front().toStdString();
}

TEST_F(MemoryViewTest, RefreshMarksTheBytesChangedSinceTheLastRead) {
    // The 0x prefix is accepted in the address field.
    ASSERT_TRUE(readFromFields(QStringLiteral("0x80010000"), QString::number(BlockLength, 16)));
    EXPECT_TRUE(marked(MemoryModel::Mark::Changed).empty());

    // Bytes at the start, across the first frame's end and at the end.
    struct Change {
        qsizetype offset;
        QByteArray bytes;
    };
    // Offsets 0, 2047 to 2048 and 5095: four bytes in all, the pair straddling the end of the
    // first 2048-byte frame.
    const Change changes[] = {{0, "\xff"}, {2047, "ab"}, {BlockLength - 1, "z"}};
    std::vector<qsizetype> expected;
    for (const Change& change : changes) {
        QByteArray bytes = change.bytes;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            // A byte already equal to the block's is flipped in its low bit, so each of the four
            // really changes and all four are expected marks.
            if (bytes[i] == block[change.offset + i]) bytes[i] = char(bytes[i] ^ 1);
            expected.push_back(change.offset + i);
        }
        put(Base + quint32(change.offset), bytes);
    }
    dialogs.messages.clear();
    // The line is typed over since the read; Refresh reads the range of the
    // last read, not what the fields say now.
    view->addressField()->setText(QStringLiteral("0"));
    // Ctrl+R on the view is Refresh; the grid has focus so the shortcut is not taken by the
    // address field just typed into.
    view->grid()->setFocus();
    QTest::keyClick(view.get(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(view->reading());
    ASSERT_TRUE(readEnded());
    EXPECT_EQ(view->model().address(), Base);
    // Compared with the simulator's memory itself, so the refreshed block shows the new bytes and
    // not the old read.
    EXPECT_EQ(view->model().bytes(), sim->report().memory(Base, BlockLength));
    EXPECT_EQ(marked(MemoryModel::Mark::Changed), expected);
    EXPECT_EQ(view->statusText(),
              QStringLiteral("Read 5096 bytes at 80010000: 4 bytes changed since the last read."));

    // Nothing changed since: no marks.
    QTest::mouseClick(view->refreshButton(), Qt::LeftButton);
    // The second Refresh reads the same range again with no put in between, so there is nothing to
    // mark.
    ASSERT_TRUE(readEnded());
    EXPECT_TRUE(marked(MemoryModel::Mark::Changed).empty());
    EXPECT_EQ(view->statusText(),
              QStringLiteral("Read 5096 bytes at 80010000: Nothing changed since the last read."));
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('|').toStdString();
}

TEST_F(MemoryViewTest, CompareMarksEveryByteThatDiffersFromTheFile) {
    struct Case {
        const char* what;
        std::optional<qsizetype> differs;
        QString status;
    };
    // Offsets 0, 2048 and 5095 give first addresses 80010000, 80010800 and 800113e7 (Base plus
    // 0x13e7).
    const Case cases[] = {
        {"identical", {}, QStringLiteral("Identical: 5096 bytes at 80010000")},
        {"one byte at the start", 0,
         QStringLiteral("Different: 1 of 5096 bytes differ from %1, the first at 80010000 "
                        "(file %2, read %3).")},
        {"one byte in the middle", 2048,
         QStringLiteral("Different: 1 of 5096 bytes differ from %1, the first at 80010800 "
                        "(file %2, read %3).")},
        {"one byte at the end", BlockLength - 1,
         QStringLiteral("Different: 1 of 5096 bytes differ from %1, the first at 800113e7 "
                        "(file %2, read %3).")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray contents = block;
        // The top bit is flipped, so the file differs from memory in exactly one byte.
        if (c.differs) contents[*c.differs] = char(contents[*c.differs] ^ 0x80);
        const QString path = writeFile(QStringLiteral("compare.bin"), contents);
        dialogs.chosenFile = path;
        view->addressField()->setText(QStringLiteral("80010000"));
        // With the length left empty, Compare reads as many bytes as the file holds.
        view->lengthField()->clear();
        QTest::mouseClick(view->compareButton(), Qt::LeftButton);
        ASSERT_TRUE(readEnded());
        // The length read is the file's.
        EXPECT_EQ(view->lengthField()->text(), QStringLiteral("13e8"));
        QString status = c.status;
        if (c.differs)
            status = status.arg(path, QString::asprintf("%02x", quint8(contents[*c.differs])),
                                QString::asprintf("%02x", quint8(block[*c.differs])));
        EXPECT_EQ(view->statusText(), status);
        const std::vector<qsizetype> expected =
            c.differs ? std::vector<qsizetype>{*c.differs} : std::vector<qsizetype>{};
        EXPECT_EQ(marked(MemoryModel::Mark::Differs), expected);
        if (c.differs) {
            // The first differing byte is selected in the grid.
            EXPECT_EQ(view->grid()->selectionStart(), *c.differs);
        }
    }
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('|').toStdString();
}

TEST_F(MemoryViewTest, CompareRefusesAFileItCannotReadWhole) {
    const QString empty = writeFile(QStringLiteral("empty.bin"), {});
    const QString large = writeFile(QStringLiteral("large.bin"), {});
    // Resizing the empty file makes it one byte longer than LargestReceiveLength without writing
    // its contents.
    ASSERT_TRUE(QFile::resize(large, LargestReceiveLength + 1));
    const QString fits = writeFile(QStringLiteral("fits.bin"), QByteArray(0x100, 'x'));
    struct Case {
        QString path, address, message;
    };
    // ffffff01 plus 256 bytes would end at 0x100000000, one past the last address; a missing file
    // reports the open error instead.
    const Case cases[] = {
        {empty, "80010000", QStringLiteral("Cannot compare %1: the file is empty.").arg(empty)},
        {large, "80010000",
         QStringLiteral("Cannot compare %1: the file is longer than 16777216 bytes, the most a "
                        "read takes.")
             .arg(large)},
        {fits, "ffffff01",
         QStringLiteral("Cannot compare %1: its 256 bytes from ffffff01 would run past address "
                        "ffffffff.")
             .arg(fits)},
        {dir.filePath(QStringLiteral("missing.bin")), "80010000",
         QStringLiteral("Can't open file %1, error = 2").arg(dir.filePath("missing.bin"))},
    };
    for (const Case& c : cases) {
        dialogs.messages.clear();
        dialogs.chosenFile = c.path;
        view->addressField()->setText(c.address);
        QTest::mouseClick(view->compareButton(), Qt::LeftButton);
        // Each refusal happens before any read starts: neither the view nor the link has a job
        // running.
        EXPECT_FALSE(view->reading());
        EXPECT_FALSE(window->link().jobRunning());
        ASSERT_EQ(dialogs.messages.size(), 1) << c.path.toStdString();
        EXPECT_TRUE(dialogs.messages.front().startsWith(c.message))
            << dialogs.messages.front().toStdString();
    }
    // No case ever read anything, so the model stays empty throughout.
    EXPECT_TRUE(view->model().isEmpty());
}

TEST_F(MemoryViewTest, GoToSelectsTheByteAtAnAddressInTheBlock) {
    ASSERT_TRUE(readFromFields(QStringLiteral("80010000"), QString::number(BlockLength, 16)));
    struct Case {
        QString typed;
        std::optional<qsizetype> selected;
        QString status;
    };
    // 800113e7 is the block's last byte (offset 5095), 0x80010805 is offset 0x805, and 800113e8 is
    // one byte past the end.
    const Case cases[] = {
        {QStringLiteral("800113e7"), BlockLength - 1, {}},
        {QStringLiteral("0x80010805"), 0x805, {}},
        {QStringLiteral("800113e8"),
         {},
         QStringLiteral("800113e8 is not in the block read (80010000 to 800113e7).")},
    };
    for (const Case& c : cases) {
        view->goToField()->setText(c.typed);
        QTest::keyClick(view->goToField(), Qt::Key_Return);
        if (c.selected) {
            EXPECT_EQ(view->grid()->selectionStart(), *c.selected) << c.typed.toStdString();
            EXPECT_EQ(view->grid()->selectionLength(), 1);
            // The grid shows 16 bytes a row; the selected byte's row must lie within the rows now
            // visible, so Go To scrolls to it.
            const int row = int(*c.selected / 16);
            EXPECT_GE(row, view->grid()->topRow());
            EXPECT_LT(row, view->grid()->topRow() + view->grid()->visibleRows());
        } else {
            EXPECT_EQ(view->statusText(), c.status);
        }
    }
}

TEST_F(MemoryViewTest, FieldsTakeOnlyHexadecimalAndReadOnlyAWholeRange) {
    struct Case {
        QString address, length;
        bool readable;
    };
    const Case cases[] = {
        {QStringLiteral("80010000"), QStringLiteral("1"), true},
        {QStringLiteral("0x80010000"), QStringLiteral("1000000"), true}, // 16 MiB
        {QStringLiteral("80010000"), QStringLiteral("1000001"), false},
        {QStringLiteral("80010000"), QStringLiteral("0"), false},
        {QStringLiteral("80010000"), QString(), false},
        {QStringLiteral("ffffff00"), QStringLiteral("100"), true},
        {QStringLiteral("ffffff00"), QStringLiteral("101"), false}, // past ffffffff
    };
    for (const Case& c : cases) {
        view->addressField()->setText(c.address);
        view->lengthField()->setText(c.length);
        EXPECT_EQ(view->readButton()->isEnabled(), c.readable)
            << c.address.toStdString() << " " << c.length.toStdString();
    }
    // What cannot become a number is not taken as typed.
    view->lengthField()->clear();
    // Only hex digits are kept: 1, g, 0, x, 2 leaves 102.
    QTest::keyClicks(view->lengthField(), QStringLiteral("1g0x2"));
    EXPECT_EQ(view->lengthField()->text(), QStringLiteral("102"));
}

// The simulator paces the line at 115200 baud, so a Stop or a close lands
// in the middle of the block.
class MemoryViewStopTest : public MemoryViewTest {
    // Pacing the line at 115200 baud keeps the read slow enough to be cut short.
    QStringList simulatorOptions() const override { return {"--baud", "115200"}; }
};

TEST_F(MemoryViewStopTest, StopOrClosingTheViewEndsTheReadWithWhatCame) {
    // The same view is stopped on the first pass and closed on the second; show brings it back,
    // since closing only hides it.
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "stopped");
        view->show();
        view->addressField()->setText(QStringLiteral("80010000"));
        view->lengthField()->setText(QString::number(BlockLength, 16));
        QTest::mouseClick(view->readButton(), Qt::LeftButton);
        // Waiting for some progress makes the stop or close land after the first bytes and before
        // the last.
        ASSERT_TRUE(QTest::qWaitFor([this] { return view->progressBar()->value() > 0; }, 5000));
        if (close)
            view->close();
        else
            QTest::mouseClick(view->stopButton(), Qt::LeftButton);
        ASSERT_TRUE(readEnded());
        const qsizetype got = view->model().size();
        EXPECT_GT(got, 0);
        // Fewer than 5096 bytes came, and those kept are exactly the block's first bytes, with no
        // gap or garbage.
        EXPECT_LT(got, BlockLength);
        EXPECT_EQ(view->model().bytes(), block.left(got));
        EXPECT_EQ(view->statusText(), QStringLiteral("Read stopped: %1 of 5096 bytes.").arg(got));
        // The link's job can end after the view's read does, so it is waited for before the line
        // is checked.
        ASSERT_TRUE(jobEnded());
        expectReleased();
        EXPECT_TRUE(typeAndSeePrompt(QStringLiteral("dr")));
    }
}

TEST_F(MemoryViewStopTest, AViewClosedForGoodMidReadLeavesTheLineFree) {
    view->addressField()->setText(QStringLiteral("80010000"));
    view->lengthField()->setText(QString::number(BlockLength, 16));
    QTest::mouseClick(view->readButton(), Qt::LeftButton);
    // The view is about to go, so progress is watched on the window's bar, which the view also
    // feeds.
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->progressBar()->value() > 0; }, 5000));
    // Destroying the view while its read runs must stop the job rather than finish reading the
    // block for nobody.
    view.reset();
    ASSERT_TRUE(jobEnded());
    // Stopped, not read to its end for nobody.
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return field(FieldTask).startsWith("Read stopped: "); }, 2000))
        << field(FieldTask).toStdString();
    expectReleased();
    EXPECT_TRUE(typeAndSeePrompt(QStringLiteral("dr")));
}

TEST_F(MemoryViewStopTest, AReadIsRefusedWhileTheWindowsTransferHasTheLine) {
    // A 4096-byte download at 80020000 takes the line first, as the window's own transfer.
    dialogs.downloadAnswer =
        DownloadRequest{writeFile(QStringLiteral("more.bin"), pattern(4096)), "80020000"};
    window->runCommand(CommandDownloadData);
    ASSERT_TRUE(window->link().jobRunning());
    view->addressField()->setText(QStringLiteral("80010000"));
    view->lengthField()->setText(QStringLiteral("10"));
    QTest::mouseClick(view->readButton(), Qt::LeftButton);
    // The read is refused outright: the view never starts reading and shows only the
    // upload-in-progress message.
    EXPECT_FALSE(view->reading());
    EXPECT_EQ(dialogs.messages, QStringList{strings::text(strings::UploadInProgress)});
    ASSERT_TRUE(jobEnded());
    // The refused read did not disturb the download, which wrote all its bytes.
    EXPECT_EQ(sim->report().memory(0x80020000, 4096), pattern(4096));
    EXPECT_TRUE(view->model().isEmpty());
}

class MemoryViewShortReadTest : public MemoryViewTest {
    // The simulator sends only the first 3000 bytes of a read, then goes quiet.
    QStringList simulatorOptions() const override { return {"--short-read", "3000"}; }
};

TEST_F(MemoryViewShortReadTest, AShortBlockIsShownAsFarAsItCameAndRefreshMarksWithinIt) {
    ASSERT_TRUE(readFromFields(QStringLiteral("80010000"), QString::number(BlockLength, 16)));
    // The model keeps the 3000 bytes that came instead of dropping the partial block.
    EXPECT_EQ(view->model().bytes(), block.left(3000));
    EXPECT_EQ(view->statusText(),
              QStringLiteral("Read failed: 3000 of 5096 bytes, the line went quiet."));
    // A changed byte at offset 10 lies within the 3000 bytes that came back.
    put(Base + 10, QByteArray(1, char(0x80)));
    QTest::mouseClick(view->refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(readEnded());
    // Marks are limited to what came back, so the one changed byte is the only mark.
    EXPECT_EQ(marked(MemoryModel::Mark::Changed), std::vector<qsizetype>{10});
    EXPECT_EQ(view->statusText(), QStringLiteral("Read failed: 3000 of 5096 bytes, the line went "
                                                 "quiet. 1 byte changed since the last read."));
}

} // namespace
} // namespace kestrel::test
