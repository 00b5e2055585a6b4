/*
 * Checks the receive filter and the bounded terminal text. filterReceivedText is driven by a table
 * of input and expected output, with one named test per row. appendToTerminalText is checked for
 * where it cuts old text from the front, for staying bounded over repeated large appends, and for
 * filtering each chunk on its own, so line ends never pair across chunks.
 */
#include "TerminalFilter.h"

#include <gtest/gtest.h>

using kestrel::appendToTerminalText;
using kestrel::filterReceivedText;

namespace {

struct FilterCase {
    const char* name;
    QByteArray in;
    QByteArray out;
    // Makes a failing parameter print as its case name instead of its raw bytes.
    friend void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }
};

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, RewritesChunk) {
    EXPECT_EQ(filterReceivedText(GetParam().in), GetParam().out);
}

// Each row is one chunk taken alone. A backspace removes the byte before it, a CR included, and is
// dropped when nothing precedes it, so "a\b\bz" gives "z".
const FilterCase filterCases[] = {
    {"CrLfStays", "abc\r\n", "abc\r\n"},
    {"LoneLfDropped", "abc\n", "abc"},
    {"LoneCrGetsLf", "abc\r", "abc\r\n"},
    {"BackspaceDeletesBefore", "ab\bc", "ac"},
    {"BackspaceAtStartDropped", "\bxy", "xy"},
    {"TwoBackspacesReachStart", "a\b\bz", "z"},
    {"RunOfLineEndsCollapses", "one\r\n\r\n\r\ntwo\r\n", "one\r\ntwo\r\n"},
    {"WordsRewritten", "run SIOCONS and press F10 F2", "run Kestrel and press ESC"},
    {"AdjacentSiocons", "SIOCONSSIOCONS", "KestrelKestrel"},
    {"AdjacentF10F2", "F10 F2F10 F2", "ESCESC"},
    {"LfCrPairIsOneBreak", "a\n\rb", "a\r\nb"},
    {"OnlyBackspaces", "\b\b\b", ""},
    {"EmptyStaysEmpty", "", ""},
    {"BackspaceEatsCr", "a\r\bb", "ab"},
    {"TextEndsAtZeroByte", QByteArray("ab\0cd", 5), "ab"},
    {"CrCrCollapses", "x\r\r\ry", "x\r\ny"},
};

INSTANTIATE_TEST_SUITE_P(Filter, FilterTable, ::testing::ValuesIn(filterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalBound, CutsOnlyAtOrAboveBound) {
    const QByteArray below(16383, 'a');
    EXPECT_EQ(appendToTerminalText(below, "Z").size(), 16384);

    QByteArray at(16384, 'a');
    at[4097] = 'B';
    const QByteArray after = appendToTerminalText(at, "Z");
    // The 16384 bytes lose their first 4097, leaving 12287 that start at the 'B', and the appended
    // Z makes 12288.
    EXPECT_EQ(after.size(), 16384 - 4097 + 1);
    EXPECT_EQ(after.front(), 'B');
    EXPECT_EQ(after.back(), 'Z');
}

// Chunks longer than a cut (the receive path takes up to 16 KiB at once)
// must not leave the text longer after each append: it is cut in steps of
// TerminalCut until it is below the bound.
TEST(TerminalBound, TextFarAboveTheBoundIsCutBelowIt) {
    const struct {
        qsizetype length;
        qsizetype kept;
    } cases[] = {{16384, 16384 - 4097},
                 {16384 + 4096, 16384 + 4096 - 4097},
                 {16384 + 4097, 16384 + 4097 - 2 * 4097},
                 {16384 + 3 * 4097 + 5, 16384 + 5 - 4097}};
    // At 16384+3*4097+5 bytes, four cuts of 4097 are needed before the text falls below 16384,
    // leaving 16384+5-4097 bytes.
    for (const auto& c : cases) {
        QByteArray text(c.length, 'x');
        text[c.length - c.kept] = 'K';
        const QByteArray after = appendToTerminalText(text, "");
        EXPECT_EQ(after.size(), c.kept) << c.length;
        EXPECT_EQ(after.front(), 'K') << c.length;
        EXPECT_LT(after.size(), kestrel::TerminalBound);
    }
    QByteArray text;
    // A hundred 16 KiB appends would reach about 1.6 MB if the text were cut only once per append.
    for (int i = 0; i < 100; ++i)
        text = appendToTerminalText(text, QByteArray(16384, 'c'));
    EXPECT_LT(text.size(), kestrel::TerminalBound + 16384);
}

TEST(TerminalBound, CutMaySplitLineBreak) {
    // A CR LF pair straddling position 4097 loses its CR; the view then
    // begins with the LF, mid-line break.
    QByteArray text(16384, 'x');
    text[4096] = '\r';
    text[4097] = '\n';
    const QByteArray after = appendToTerminalText(text, "");
    EXPECT_EQ(after.front(), '\n');
}

TEST(TerminalBound, LineEndsCollapseOnlyWithinOneChunk) {
    QByteArray view;
    view = appendToTerminalText(view, "a\r");
    view = appendToTerminalText(view, "\n");
    EXPECT_EQ(view, "a\r\n") << "an LF arriving alone is dropped";
    view = appendToTerminalText(view, "\rb");
    EXPECT_EQ(view, "a\r\n\r\nb") << "a CR in the next chunk gives an empty line";
}

} // namespace
