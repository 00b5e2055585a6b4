#include "MemoryModel.h"

#include <algorithm>

namespace kestrel {

namespace {

constexpr char HexDigits[] = "0123456789abcdef";

// Marks every offset below `common` where `a` and `b` differ with `mark`;
// the marks (empty when none) and their count.
std::pair<QByteArray, qsizetype> markDifferences(const QByteArray& a, QByteArrayView b,
                                                 MemoryModel::Mark mark) {
    const qsizetype common = std::min(a.size(), b.size());
    const char* x = a.constData();
    const char* y = b.data();
    QByteArray marks;
    qsizetype count = 0;
    qsizetype at = 0;
    while (at < common) {
        const auto differs = std::mismatch(x + at, x + common, y + at);
        at = differs.first - x;
        if (at >= common) break;
        if (marks.isEmpty()) marks = QByteArray(a.size(), char(MemoryModel::Mark::None));
        marks[at] = char(mark);
        ++count;
        ++at;
    }
    return {marks, count};
}

} // namespace

void MemoryModel::setBlock(quint32 address, QByteArray bytes) {
    address_ = address;
    bytes_ = std::move(bytes);
    setMarks({}, 0);
}

qsizetype MemoryModel::refresh(QByteArray bytes) {
    auto [marks, count] = markDifferences(bytes, bytes_, Mark::Changed);
    bytes_ = std::move(bytes);
    setMarks(std::move(marks), count);
    return count;
}

MemoryModel::Comparison MemoryModel::compare(quint32 address, QByteArray bytes,
                                             QByteArrayView file) {
    address_ = address;
    bytes_ = std::move(bytes);
    auto [marks, count] = markDifferences(bytes_, file, Mark::Differs);
    Comparison result;
    result.compared = std::min(bytes_.size(), file.size());
    result.differing = count;
    if (count > 0)
        result.first = std::find(marks.cbegin(), marks.cend(), char(Mark::Differs)) - marks.cbegin();
    setMarks(std::move(marks), count);
    return result;
}

void MemoryModel::clear() {
    setBlock(0, {});
}

void MemoryModel::setMarks(QByteArray marks, qsizetype count) {
    marks_ = std::move(marks);
    markedCount_ = count;
    emit changed();
}

std::optional<qsizetype> MemoryModel::offsetOf(quint32 address) const {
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
        if (at > offset) text += at % BytesPerRow == 0 ? u'\n' : u' ';
        text += QLatin1Char(HexDigits[byteAt(at) >> 4]);
        text += QLatin1Char(HexDigits[byteAt(at) & 15]);
    }
    return text;
}

} // namespace kestrel
