#pragma once
// A block of the console's memory as the memory view shows it: the bytes the
// last read brought from an address, sixteen to a row, and which of them are
// marked, as changed since the read before or as different from a file. It
// knows nothing of widgets: a view asks it for the texts of a row and the
// mark of a byte, and is told when they change.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace kestrel {

class MemoryModel : public QObject {
    Q_OBJECT
public:
    static constexpr int BytesPerRow = 16;

    enum class Mark : quint8 {
        None,
        Changed, // not what the read before showed
        Differs, // not what the file compared holds
    };

    struct Comparison {
        qsizetype compared = 0;
        qsizetype differing = 0;
        // The offset of the first byte that differs.
        std::optional<qsizetype> first;
    };

    using QObject::QObject;

    // A block read afresh: nothing is marked.
    void setBlock(quint32 address, QByteArray bytes);
    // The same range read again: every byte that is not what the block
    // showed until now is marked as changed. A read that came back shorter
    // or longer than the last one marks only within both. Returns how many
    // bytes are marked.
    qsizetype refresh(QByteArray bytes);
    // A block read to compare with `file`: every byte of the block that is
    // not the file's byte at the same offset is marked as differing; a block
    // that came back shorter than the file is compared as far as it goes.
    Comparison compare(quint32 address, QByteArray bytes, QByteArrayView file);
    void clear();

    bool isEmpty() const { return bytes_.isEmpty(); }
    quint32 address() const { return address_; }
    qsizetype size() const { return bytes_.size(); }
    const QByteArray& bytes() const { return bytes_; }
    quint8 byteAt(qsizetype offset) const { return quint8(bytes_[offset]); }
    Mark mark(qsizetype offset) const {
        const auto word = std::size_t(offset >> 6);
        return word < marked_.size() && (marked_[word] >> (offset & 63) & 1) ? markKind_
                                                                             : Mark::None;
    }
    qsizetype markedCount() const { return markedCount_; }

    int rowCount() const { return int((bytes_.size() + BytesPerRow - 1) / BytesPerRow); }
    // The offset of the byte at `address`, when the block holds it.
    std::optional<qsizetype> offsetOf(quint32 address) const;
    // The address of the byte at `offset`, as eight hexadecimal digits.
    QString addressText(qsizetype offset) const;

    // The texts of a row: its address, its bytes in hexadecimal (two digits
    // and a space each, an extra space after the eighth), and its bytes as
    // Latin-1, with a dot for each byte that does not print.
    QString rowAddressText(int row) const { return addressText(qsizetype(row) * BytesPerRow); }
    QString rowHexText(int row) const;
    QString rowLatin1Text(int row) const;
    // Where byte `column` (0 to 15) of a row starts in rowHexText, in
    // characters; the widest row is hexTextWidth characters.
    static int hexColumn(int column) { return column * 3 + (column >= 8 ? 1 : 0); }
    static constexpr int HexTextWidth = BytesPerRow * 3;
    // How a byte is shown beside the hexadecimal: itself when it prints in
    // Latin-1, a dot otherwise.
    static QChar latin1Char(quint8 byte);

    // `count` bytes from `offset` for the clipboard: in hexadecimal, a space
    // between bytes and a line end wherever a row ends; or as they are.
    QString hexCopy(qsizetype offset, qsizetype count) const;
    QByteArray bytesCopy(qsizetype offset, qsizetype count) const {
        return bytes_.mid(offset, count);
    }

signals:
    // The bytes or the marks are not what they were.
    void changed();

private:
    // Marks every byte below the shorter length where the block and `other`
    // differ as `kind`, and counts them; the first such offset, if any.
    std::optional<qsizetype> markDifferences(QByteArrayView other, Mark kind);

    quint32 address_ = 0;
    QByteArray bytes_;
    // A bit a byte, all of one kind (a refresh and a compare each replace
    // what was marked before): an eighth of the block at most, and empty
    // while nothing is marked.
    std::vector<quint64> marked_;
    Mark markKind_ = Mark::None;
    qsizetype markedCount_ = 0;
};

} // namespace kestrel
