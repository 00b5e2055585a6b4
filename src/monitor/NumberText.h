#pragma once
// Conversions of numbers the user types: with the C library's lenient rules
// where a file or a stored value is read, strictly where the user types an
// address or a length and is told at once.
#include <QByteArray>
#include <QStringView>
#include <QtGlobal>

#include <optional>

namespace kestrel {

// Base 16 as strtoul does it: leading blanks skipped, an optional sign and
// 0x prefix, digits up to the first non-hexadecimal character, no digits give
// 0, a value above 0xFFFFFFFF gives 0xFFFFFFFF.
quint32 parseHex32(const QByteArray& text);

// Base 10 as atoi does it (leading blanks, optional sign, digits up to the
// first non-digit, none give 0), saturated to the range of a signed 32-bit int.
qint32 parseDecimal32(const QByteArray& text);

// An address or length as the user types it in a dialog or on the command
// line: 1 to 8 hexadecimal digits after an optional 0x or 0X, nothing else.
std::optional<quint32> parseStrictHex32(QStringView text);

// The most a receive asks for: 16 MiB, more than any console holds.
inline constexpr quint32 LargestReceiveLength = 0x1000000;

// Whether `length` bytes from `address` end at or below ffffffff: the
// monitor's address would otherwise wrap round to 0.
inline constexpr bool fitsAddressSpace(quint32 address, quint64 length) {
    return quint64(address) + length <= 0x100000000ULL;
}

} // namespace kestrel
