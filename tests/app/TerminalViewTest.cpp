// The terminal view edits its document incrementally; what it shows must be
// exactly what the reference model of the terminal text gives.
#include "TerminalView.h"
#include "TerminalFilter.h"

#include <QTest>

#include <gtest/gtest.h>

#include <random>

namespace kestrel::test {
namespace {

QByteArray randomChunk(std::mt19937& rng) {
    static const QByteArray pieces[] = {
        "\r", "\n", "\r\n", "\b", "SIOCONS",           "SIOC", "F10 F2",
        ">>", " ",  "\xe9", "\t", QByteArray(1, '\0'), "\x1b"};
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<int> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::uniform_int_distribution<int> length(0, 120);
    QByteArray chunk;
    const int n = length(rng);
    while (chunk.size() < n) {
        if (kind(rng) == 0)
            chunk += pieces[piece(rng)];
        else
            chunk += static_cast<char>(letter(rng));
    }
    // Now and then a long line, so the bound is crossed in many places.
    if (length(rng) == 7) chunk += QByteArray(3000, 'w');
    return chunk;
}

TEST(TerminalViewTest, RandomChunkStreamMatchesTheReferenceModel) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        TerminalView view;
        QByteArray model;
        int cuts = 0;
        for (int i = 0; i < 1500; ++i) {
            const QByteArray chunk = randomChunk(rng);
            if (model.size() >= TerminalBound) ++cuts;
            model = appendToTerminalText(model, chunk);
            view.appendChunk(chunk);
            ASSERT_EQ(view.terminalLength(), model.size()) << "seed " << seed << " chunk " << i;
            if (i % 50 == 0 || model.startsWith('\n')) {
                ASSERT_EQ(view.terminalText(), model) << "seed " << seed << " chunk " << i;
            }
        }
        EXPECT_EQ(view.terminalText(), model);
        EXPECT_GT(cuts, 3) << "the stream never crossed the bound";
    }
}

TEST(TerminalViewTest, BoundCutsAt16384NotBefore) {
    struct Case {
        qsizetype length;
        bool cut;
    };
    for (const Case& c : {Case{16383, false}, Case{16384, true}, Case{16385, true}}) {
        TerminalView view;
        // Lines of 98 characters and CR LF, then filler to the exact length.
        QByteArray text;
        while (text.size() + 100 <= c.length)
            text += QByteArray(98, 'q') + "\r\n";
        text += QByteArray(c.length - text.size(), 'r');
        view.appendChunk(text);
        ASSERT_EQ(view.terminalLength(), c.length);
        view.appendChunk("!");
        const QByteArray expected = (c.cut ? text.mid(TerminalCut) : text) + "!";
        EXPECT_EQ(view.terminalText(), expected) << c.length;
    }
}

TEST(TerminalViewTest, CutBetweenCrAndLfLeavesTheLfAtTheHead) {
    TerminalView view;
    QByteArray model;
    // The 4097th character is the CR of a line break.
    const QByteArray head = QByteArray(4096, 'a') + "\r\n";
    const QByteArray rest = QByteArray(TerminalBound - head.size(), 'b');
    for (const QByteArray& chunk :
         {head, rest, QByteArray("c"), QByteArray(4097, 'd'), QByteArray("e")}) {
        model = appendToTerminalText(model, chunk);
        view.appendChunk(chunk);
        ASSERT_EQ(view.terminalText(), model);
    }
    EXPECT_FALSE(view.terminalText().startsWith('\n'));
}

TEST(TerminalViewTest, LocalEditsStayAndTheCaretReturnsToTheEnd) {
    TerminalView view;
    // Typing shows in the view itself only with local echo.
    view.setLocalEcho(true);
    view.show();
    view.appendChunk("first line\r");
    QTest::keyClicks(&view, "typed");
    const QByteArray before = view.terminalText();
    EXPECT_EQ(before, "first line\r\ntyped");

    QTextCursor cursor = view.textCursor();
    cursor.setPosition(2);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    view.appendChunk("\r\nnext\r");
    EXPECT_EQ(view.terminalText(), appendToTerminalText(before, "\r\nnext\r"));
    EXPECT_FALSE(view.textCursor().hasSelection());
    EXPECT_EQ(view.textCursor().position(), view.document()->characterCount() - 1);
}

TEST(TerminalViewTest, ClearEmptiesTheView) {
    TerminalView view;
    view.appendChunk(QByteArray(TerminalBound, 'z'));
    view.appendChunk("a\r");
    view.clearText();
    EXPECT_EQ(view.terminalLength(), 0);
    view.appendChunk("top\r");
    EXPECT_EQ(view.terminalText(), "top\r\n");
}

} // namespace
} // namespace kestrel::test

#if defined(__SANITIZE_ADDRESS__)
#define KESTREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KESTREL_ADDRESS_SANITIZER
#define KESTREL_ADDRESS_SANITIZER 0
#endif

namespace kestrel::test {
namespace {

long residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong() / 1024;
    return -1;
}

// The view holds its bound and nothing else grows with what passed through
// it: a long session's console text does not pile up in memory.
TEST(TerminalViewMemory, AFloodLeavesTheMemoryWhereItWas) {
    TerminalView view;
    view.show();
    QByteArray lines;
    for (int i = 0; i < 64; ++i)
        lines += "00000 The console prints a line of text, as a test program would.\r\n";
    for (int i = 0; i < 200; ++i)
        view.appendChunk(lines);
    QCoreApplication::processEvents();
    const long before = residentMiB();
    ASSERT_GT(before, 0);
    constexpr qint64 Flood = 30 << 20;
    for (qint64 sent = 0; sent < Flood; sent += lines.size()) {
        view.appendChunk(lines);
        if (sent % (1 << 20) < lines.size()) QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    EXPECT_LT(view.terminalLength(), TerminalBound + lines.size());
#if !KESTREL_ADDRESS_SANITIZER
    // (AddressSanitizer holds freed memory back in quarantine: there the
    // view's length alone tells.)
    EXPECT_LT(residentMiB() - before, 10) << "MiB grown after 30 MiB of text";
#endif
}

} // namespace
} // namespace kestrel::test
