/*
 * Keeps the block's bytes and a bitmap of marked bytes, and builds row and clipboard text from
 * them. setBlock, refresh and compare all go through markDifferences, which drops the old marks,
 * sets one kind, counts the new ones and emits changed, so a view redraws after each. Offsets
 * count from the block's start. An address is only ever made by adding an offset to the block's
 * base, modulo 2^32.
 */
#include "MemoryModel.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kestrel {

namespace {

// Indexed by a nibble, 0 to 15, to give each of a byte's two digits.
constexpr char HexDigits[] = "0123456789abcdef";

} // namespace

std::optional<qsizetype> MemoryModel::markDifferences(QByteArrayView other, Mark kind) {
    marked_.clear();
    markKind_ = kind;
    markedCount_ = 0;
    std::optional<qsizetype> first;
    // Only offsets below both lengths are compared, so the tail of the longer side is never
    // marked.
    const qsizetype common = std::min(bytes_.size(), other.size());
    const char* x = bytes_.constData();
    const char* y = other.data();
    qsizetype at = 0;
    while (at < common) {
        // Equal stretches, the usual case, are passed a page at a time.
        const qsizetype end = std::min(at + 4096, common);
        // Equal pages are skipped with a single memcmp; only a page that differs is walked byte by
        // byte with std::mismatch.
        if (std::memcmp(x + at, y + at, std::size_t(end - at)) == 0) {
            at = end;
            continue;
        }
        while (at < end) {
            at = std::mismatch(x + at, x + end, y + at).first - x;
            if (at >= end) break;
            // The bitmap is only allocated at the first difference, so a block with none keeps it
            // empty; 100 bytes take (100 + 63) / 64 = 2 words.
            if (marked_.empty()) marked_.assign(std::size_t((bytes_.size() + 63) / 64), 0);
            // Offset 70 sets bit 70 & 63 = 6 of word 70 >> 6 = 1, which mark() reads back the same
            // way.
            marked_[std::size_t(at >> 6)] |= quint64(1) << (at & 63);
            if (!first) first = at;
            ++markedCount_;
            ++at;
        }
    }
    emit changed();
    return first;
}

void MemoryModel::setBlock(quint32 address, QByteArray bytes) {
    address_ = address;
    bytes_ = std::move(bytes);
    // An empty view has nothing in common with the block, so this only clears the marks and emits
    // changed.
    markDifferences({}, Mark::None);
}

qsizetype MemoryModel::refresh(QByteArray bytes) {
    // The old bytes are kept in before, so the new ones can be compared with them.
    const QByteArray before = std::exchange(bytes_, std::move(bytes));
    markDifferences(before, Mark::Changed);
    return markedCount_;
}

MemoryModel::Comparison MemoryModel::compare(quint32 address, QByteArray bytes,
                                             QByteArrayView file) {
    address_ = address;
    bytes_ = std::move(bytes);
    Comparison result;
    result.first = markDifferences(file, Mark::Differs);
    result.compared = std::min(bytes_.size(), file.size());
    result.differing = markedCount_;
    return result;
}

void MemoryModel::clear() {
    setBlock(0, {});
}

std::optional<qsizetype> MemoryModel::offsetOf(quint32 address) const {
    // The unsigned subtraction wraps an address below the base to a large offset, which fails the
    // size test: with base 1000 and 20 bytes, address fff gives ffffffff.
    const quint32 offset = address - address_;
    if (offset >= quint64(bytes_.size())) return std::nullopt;
    return qsizetype(offset);
}

QString MemoryModel::addressText(qsizetype offset) const {
    return QString::asprintf("%08x", unsigned(address_ + quint32(offset)));
}

QString MemoryModel::rowHexText(int row) const {
    const qsizetype start = qsizetype(row) * BytesPerRow;
    const qsizetype end = std::min(start + BytesPerRow, bytes_.size());
    QString text;
    text.reserve(HexTextWidth);
    for (qsizetype at = start; at < end; ++at) {
        const int column = int(at - start);
        // Column 8 gets a second space, so a full row is 16 * 2 + 15 + 1 = 48 characters, which is
        // HexTextWidth.
        if (column == 8) text += u' ';
        if (column > 0) text += u' ';
        text += QLatin1Char(HexDigits[byteAt(at) >> 4]);
        text += QLatin1Char(HexDigits[byteAt(at) & 15]);
    }
    return text;
}

QString MemoryModel::rowLatin1Text(int row) const {
    const qsizetype start = qsizetype(row) * BytesPerRow;
    const qsizetype end = std::min(start + BytesPerRow, bytes_.size());
    QString text;
    text.reserve(BytesPerRow);
    for (qsizetype at = start; at < end; ++at)
        text += latin1Char(byteAt(at));
    return text;
}

QChar MemoryModel::latin1Char(quint8 byte) {
    // Control characters (C0, DEL, C1) and the soft hyphen, which a font
    // draws as nothing, print as a dot.
    const QChar c(char16_t{byte});
    return c.isPrint() && byte != 0xad ? c : QChar(u'.');
}

QString MemoryModel::hexCopy(qsizetype offset, qsizetype count) const {
    const qsizetype end = std::min(offset + count, bytes_.size());
    QString text;
    text.reserve((end - offset) * 3);
    for (qsizetype at = offset; at < end; ++at) {
        // Line ends follow the absolute offset, not the start of the copy: 4 bytes from offset 14
        // give two bytes, a line end, then two more.
        if (at > offset) text += at % BytesPerRow == 0 ? u'\n' : u' ';
        text += QLatin1Char(HexDigits[byteAt(at) >> 4]);
        text += QLatin1Char(HexDigits[byteAt(at) & 15]);
    }
    return text;
}

} // namespace kestrel
