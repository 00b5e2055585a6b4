#pragma once
// How console text (and the program's own lines) become terminal text: line
// ends, backspaces and a few of the monitor's words are rewritten.
#include <QByteArray>

#include <algorithm>

namespace kestrel {

// The six passes, in order: backspaces delete the byte before them (within the
// chunk only), LF is dropped, "SIOCONS" becomes "Kestrel", "F10 F2" becomes
// "ESC", every CR becomes CR LF, and runs of line ends collapse to one. The
// text ends at its first zero byte. Pure: no state, no side effects.
QByteArray filterReceivedText(const QByteArray& chunk);

// The terminal keeps its text bounded: when an append starts and the text is
// TerminalBound characters or longer (a line break counting as CR and LF), its
// first TerminalCut characters go first, as many times as it takes to bring
// it below the bound. One cut alone would not do: a chunk longer than a cut
// (the receive path takes up to 16 KiB at a time) would leave the text longer
// after every append, and a long session's text would pile up without end.
inline constexpr qsizetype TerminalBound = 16384;
inline constexpr qsizetype TerminalCut = 4097;

// How many characters go from the head of a text of `length` characters
// before an append.
constexpr qsizetype terminalCutBefore(qsizetype length) {
    if (length < TerminalBound) return 0;
    const qsizetype cuts = (length - TerminalBound) / TerminalCut + 1;
    return std::min(length, cuts * TerminalCut);
}

// The reference model of the terminal's text: what the view must hold after
// appending `chunk` to `text`. The window edits its document incrementally;
// this is what tests compare it with.
QByteArray appendToTerminalText(QByteArray text, const QByteArray& chunk);

} // namespace kestrel
