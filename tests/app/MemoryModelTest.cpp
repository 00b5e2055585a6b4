// The memory view's model and grid: how a block is shown (rows of an
// address, hexadecimal and Latin-1), which bytes a refresh or a compare
// marks, and what a selection copies.
#include "MemoryModel.h"
#include "MemoryGrid.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace kestrel::test {
namespace {

using Mark = MemoryModel::Mark;

// Byte i is from+i, wrapped by the char conversion, so counting(17, 0xf0) ends with f0 … ff 00.
QByteArray counting(int n, int from = 0) {
    QByteArray bytes;
    for (int i = 0; i < n; ++i)
        bytes += char(from + i);
    return bytes;
}

TEST(MemoryModelTest, RowsShowAddressHexAndPrintableLatin1) {
    struct Row {
        QString address, hex, text;
    };
    struct Case {
        const char* what;
        quint32 address;
        QByteArray bytes;
        std::vector<Row> rows;
    };
    // Each row gives an address as eight lower-case hex digits, then pairs with two spaces after
    // the eighth, then Latin-1 text. Controls, DEL, C1 bytes and the soft hyphen show as dots; the
    // no-break space and accented letters are kept.
    const Case cases[] = {
        {"one whole row",
         0x80010000,
         counting(16),
         {{"80010000", "00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f", "................"}}},
        {"text, controls, DEL, C1, no-break space, soft hyphen, accents",
         0x80010000,
         QByteArray("Hello, world!\x00\x7f\x80\xa0\xad\xe9\xff", 20),
         {{"80010000", "48 65 6c 6c 6f 2c 20 77  6f 72 6c 64 21 00 7f 80", "Hello, world!..."},
          {"80010010", "a0 ad e9 ff", QString::fromLatin1("\xa0.\xe9\xff")}}},
        {"a last row of one byte, the address past a carry",
         0x7ffffff8,
         counting(17, 0xf0),
         {{"7ffffff8", "f0 f1 f2 f3 f4 f5 f6 f7  f8 f9 fa fb fc fd fe ff",
           QString::fromLatin1("\xf0\xf1\xf2\xf3"
                               "\xf4\xf5\xf6\xf7"
                               "\xf8\xf9\xfa\xfb"
                               "\xfc\xfd\xfe\xff")},
          {"80000008", "00", "."}}},
        {"nine bytes: the gap after the eighth",
         0xa0,
         counting(9, 0x41),
         {{"000000a0", "41 42 43 44 45 46 47 48  49", "ABCDEFGHI"}}},
        {"the last bytes of the address space",
         0xfffffffd,
         QByteArray("\x01\x02\x03", 3),
         {{"fffffffd", "01 02 03", "..."}}},
        {"nothing read", 0x80010000, {}, {}},
    };
    // Each case gets a new model.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryModel model;
        model.setBlock(c.address, c.bytes);
        ASSERT_EQ(model.rowCount(), int(c.rows.size()));
        for (int row = 0; row < model.rowCount(); ++row) {
            EXPECT_EQ(model.rowAddressText(row), c.rows[row].address) << "row " << row;
            EXPECT_EQ(model.rowHexText(row), c.rows[row].hex) << "row " << row;
            EXPECT_EQ(model.rowLatin1Text(row), c.rows[row].text) << "row " << row;
        }
    }
}

TEST(MemoryModelTest, HexColumnsAreWhereTheRowTextPutsEachByte) {
    MemoryModel model;
    model.setBlock(0, counting(16, 0xa0));
    const QString hex = model.rowHexText(0);
    // A full row's text is 48 characters long. Byte 8 starts at 25, one place later than 8 × 3
    // because of the wider gap.
    EXPECT_EQ(hex.size(), MemoryModel::HexTextWidth);
    for (int column = 0; column < 16; ++column)
        EXPECT_EQ(hex.mid(MemoryModel::hexColumn(column), 2),
                  QString::asprintf("%02x", 0xa0 + column))
            << "column " << column;
}

TEST(MemoryModelTest, OffsetOfAnAddressOnlyInsideTheBlock) {
    MemoryModel model;
    // The block's 16 bytes end at the top of the address space, so offsets do not wrap round to 0.
    model.setBlock(0xfffffff0, counting(16));
    struct Case {
        quint32 address;
        std::optional<qsizetype> offset;
    };
    for (const Case& c : {Case{0xfffffff0, 0}, Case{0xffffffff, 15}, Case{0xffffffef, {}},
                          Case{0, {}}, Case{0x80010000, {}}}) {
        EXPECT_EQ(model.offsetOf(c.address), c.offset) << std::hex << c.address;
    }
}

// Offsets marked `mark` in the model, in order.
std::vector<qsizetype> marked(const MemoryModel& model, Mark mark) {
    // A linear scan, so the offsets come out in ascending order.
    std::vector<qsizetype> offsets;
    for (qsizetype i = 0; i < model.size(); ++i)
        if (model.mark(i) == mark) offsets.push_back(i);
    return offsets;
}

// XOR with 0x5a always changes the byte, so every listed offset surely differs.
QByteArray withChanges(QByteArray bytes, std::initializer_list<qsizetype> at) {
    for (qsizetype i : at)
        bytes[i] = char(bytes[i] ^ 0x5a);
    return bytes;
}

TEST(MemoryModelTest, RefreshMarksExactlyTheBytesThatChanged) {
    // 4099 bytes span 256 full rows plus a partial row of three.
    const QByteArray before = counting(4096 + 3);
    struct Case {
        const char* what;
        QByteArray after;
        std::vector<qsizetype> changed;
    };
    const Case cases[] = {
        {"nothing changed", before, {}},
        {"first, middle and last byte", withChanges(before, {0, 2051, 4098}), {0, 2051, 4098}},
        {"a run across a row", withChanges(before, {14, 15, 16, 17}), {14, 15, 16, 17}},
        {"the read came back shorter", withChanges(before.left(100), {99}), {99}},
        {"the read came back longer", withChanges(before + "xyz", {5}), {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryModel model;
        model.setBlock(0x80010000, before);
        // refresh returns the number of changed bytes and takes on the new bytes. Only offsets
        // present in both reads are compared, so a shorter or longer read marks nothing past the
        // common length.
        EXPECT_EQ(model.refresh(c.after), qsizetype(c.changed.size()));
        EXPECT_EQ(model.bytes(), c.after);
        EXPECT_EQ(marked(model, Mark::Changed), c.changed);
        EXPECT_EQ(model.markedCount(), qsizetype(c.changed.size()));
        // A fresh read forgets the marks.
        model.setBlock(0x80010000, c.after);
        EXPECT_TRUE(marked(model, Mark::Changed).empty());
    }
}

TEST(MemoryModelTest, CompareMarksEveryDifferingByteAndNamesTheFirst) {
    const QByteArray file = counting(3000);
    struct Case {
        const char* what;
        QByteArray read;
        std::vector<qsizetype> differing;
        qsizetype compared;
    };
    const Case cases[] = {
        {"identical", file, {}, 3000},
        {"one byte at the start", withChanges(file, {0}), {0}, 3000},
        {"one byte in the middle", withChanges(file, {1500}), {1500}, 3000},
        {"one byte at the end", withChanges(file, {2999}), {2999}, 3000},
        {"many", withChanges(file, {7, 2048, 2049, 2999}), {7, 2048, 2049, 2999}, 3000},
        {"a short read, compared as far as it goes",
         withChanges(file.left(1000), {999}),
         {999},
         1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryModel model;
        // A refresh's marks from before do not survive a compare.
        model.setBlock(0x80020000, file);
        // This refresh leaves byte 3 marked Changed, which compare must clear.
        model.refresh(withChanges(file, {3}));
        // compared is the length of the shorter input, and first is the lowest differing offset,
        // absent when none differ.
        const MemoryModel::Comparison result = model.compare(0x80020000, c.read, file);
        EXPECT_EQ(result.compared, c.compared);
        EXPECT_EQ(result.differing, qsizetype(c.differing.size()));
        EXPECT_EQ(result.first, c.differing.empty() ? std::optional<qsizetype>()
                                                    : std::optional(c.differing.front()));
        EXPECT_EQ(marked(model, Mark::Differs), c.differing);
        EXPECT_TRUE(marked(model, Mark::Changed).empty());
    }
}

TEST(MemoryModelTest, HexCopyBreaksLinesWhereRowsEnd) {
    MemoryModel model;
    // The block starts 8 bytes into an aligned address. Rows still break every 16 bytes from the
    // block's start: offset 16 begins a line.
    model.setBlock(0x80010008, counting(40));
    struct Case {
        qsizetype offset, count;
        QString text;
    };
    const Case cases[] = {
        {0, 1, "00"},
        {3, 4, "03 04 05 06"},
        {14, 4, "0e 0f\n10 11"},
        {0, 33,
         "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
         "10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f\n20"},
        {38, 10, "26 27"},
    };
    // A copy has no double space in the middle of a row. Offset 38 with count 10 is cut at the
    // block's end, after two bytes.
    for (const Case& c : cases)
        EXPECT_EQ(model.hexCopy(c.offset, c.count), c.text) << c.offset << "+" << c.count;
}

// --- the grid ---------------------------------------------------------------

class MemoryGridTest : public ::testing::Test {
protected:
    MemoryGridTest() {
        // 256 bytes make 16 rows. The window must be active so that key clicks reach the grid.
        model.setBlock(0x80010000, counting(256));
        grid.resize(grid.sizeHint());
        grid.show();
        grid.activateWindow();
        grid.setFocus();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&grid));
    }
    // The middle of byte `offset`'s hexadecimal digits, or of its Latin-1
    // character, in the viewport.
    QPoint hexCell(qsizetype offset) const {
        // The 4 pixels and the 10 character widths come before the hex text. Adding one more
        // character width lands between the byte's two digits.
        const qreal x = 4 + (10 + MemoryModel::hexColumn(int(offset % 16)) + 1) * charWidth();
        return {qRound(x), rowMiddle(offset)};
    }
    QPoint textCell(qsizetype offset) const {
        // Adding half a character width centres the point on the byte's character.
        const qreal x = 4 + (10 + 47 + 2 + int(offset % 16) + 0.5) * charWidth();
        return {qRound(x), rowMiddle(offset)};
    }
    qreal charWidth() const { return QFontMetricsF(grid.font()).horizontalAdvance(u'0'); }
    int rowMiddle(qsizetype offset) const {
        // The row is counted from the top row shown, then the point moves half a row down to its
        // middle.
        return (int(offset / 16) - grid.topRow()) * grid.rowHeight() + grid.rowHeight() / 2;
    }

    MemoryModel model;
    // model is declared first, so it exists before the grid is built from it.
    MemoryGrid grid{model};
};

TEST_F(MemoryGridTest, ClickAndShiftClickSelectARunThatCopiesAsHexOrBytes) {
    struct Case {
        const char* what;
        qsizetype from, to;
        bool inText;
        QString hex;
    };
    const Case cases[] = {
        {"one byte", 0x21, 0x21, false, "21"},
        {"across a row end, in the hexadecimal", 0x1e, 0x21, false, "1e 1f\n20 21"},
        {"backwards, in the text", 0x45, 0x42, true, "42 43 44 45"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto at = [&](qsizetype offset) {
            return c.inText ? textCell(offset) : hexCell(offset);
        };
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, at(c.from));
        // A shift-click extends from the first click. A backwards run is normalised to its lower
        // offset.
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ShiftModifier, at(c.to));
        EXPECT_EQ(grid.selectionStart(), std::min(c.from, c.to));
        EXPECT_EQ(grid.selectionLength(), std::abs(c.to - c.from) + 1);
        // Ctrl+C copies the hex text, and Ctrl+Shift+C copies the raw bytes as
        // application/octet-stream.
        QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), c.hex);
        QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        const QMimeData* data = QApplication::clipboard()->mimeData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->data(QStringLiteral("application/octet-stream")),
                  model.bytes().mid(grid.selectionStart(), grid.selectionLength()));
    }
}

TEST_F(MemoryGridTest, KeysMoveTheCursorAndShiftExtendsTheSelection) {
    // The selection starts as the single byte 0x10, which is also the cursor.
    grid.select(0x10);
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        qsizetype start, length;
    };
    // Shift+Down reaches 0x21, 18 bytes, and Shift+End takes it to 0x2f. Left without Shift
    // collapses to one byte left of the cursor. Ctrl+Shift+Home from 0xff selects all 256 bytes.
    const Step steps[] = {
        {Qt::Key_Right, Qt::ShiftModifier, 0x10, 2},
        {Qt::Key_Down, Qt::ShiftModifier, 0x10, 18},
        {Qt::Key_End, Qt::ShiftModifier, 0x10, 32},
        {Qt::Key_Left, {}, 0x2e, 1},
        {Qt::Key_Up, {}, 0x1e, 1},
        {Qt::Key_Up, {}, 0x0e, 1},
        {Qt::Key_Up, {}, 0x0e, 1}, // the first row: nowhere to go
        {Qt::Key_End, Qt::ControlModifier, 0xff, 1},
        {Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier, 0, 256},
    };
    for (const Step& step : steps) {
        QTest::keyClick(&grid, step.key, step.modifiers);
        EXPECT_EQ(grid.selectionStart(), step.start) << step.key;
        EXPECT_EQ(grid.selectionLength(), step.length) << step.key;
    }
}

TEST_F(MemoryGridTest, SelectingAByteOutOfSightScrollsToIt) {
    // In this 1 MiB block, offset 0x80000 is row 32768, far below the first screen.
    model.setBlock(0x80000000, QByteArray(0x100000, '\x5a'));
    grid.select(0x80000);
    const int row = 0x80000 / 16;
    EXPECT_LE(grid.topRow(), row);
    EXPECT_GT(grid.topRow() + grid.visibleRows(), row);
    // What the model no longer holds is not selected.
    model.setBlock(0x80000000, counting(8));
    // After the block shrinks to 8 bytes, the selection is clamped to its last byte.
    EXPECT_EQ(grid.selectionStart(), 7);
    EXPECT_EQ(grid.selectionLength(), 1);
}

} // namespace
} // namespace kestrel::test
