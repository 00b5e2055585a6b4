/*
 * Turns text into 32-bit numbers. parseStrictHex32 accepts only 1 to 8 hexadecimal digits after an
 * optional 0x and otherwise returns nothing. parseHex32 and parseDecimal32 never fail: they skip
 * leading blanks, take a sign and stop at the first non-digit.
 */
#include "NumberText.h"

#include <cctype>
#include <limits>

namespace kestrel {

namespace {
bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

std::optional<quint32> parseStrictHex32(QStringView text) {
    if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
        text = text.mid(2);
    // At most 8 digits, so value * 16 never overflows quint32; a bare "0x" is empty once stripped
    // and is refused.
    if (text.isEmpty() || text.size() > 8) return std::nullopt;
    quint32 value = 0;
    for (const QChar c : text) {
        // Non-ASCII characters are refused before the cast to char, so a wide character cannot
        // truncate to a hex letter.
        const int digit = c.unicode() < 0x80 ? hexValue(char(c.unicode())) : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + quint32(digit);
    }
    return value;
}

quint32 parseHex32(const QByteArray& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // "0x" counts as a prefix only when a hexadecimal digit follows it;
    // otherwise the 0 alone is the number.
    if (i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        hexValue(text[i + 2]) >= 0)
        i += 2;
    quint64 value = 0;
    bool overflow = false;
    for (; i < n && hexValue(text[i]) >= 0; ++i) {
        value = value * 16 + static_cast<quint64>(hexValue(text[i]));
        // Holding the value at 0xFFFFFFFF keeps value * 16 + 15 well inside quint64.
        if (value > 0xFFFFFFFFull) overflow = true, value = 0xFFFFFFFFull;
    }
    // Overflow wins over the sign: "-100000000" gives 0xFFFFFFFF.
    if (overflow) return 0xFFFFFFFFu;
    // strtoul negates a signed input in unsigned arithmetic.
    return negative ? static_cast<quint32>(0u - static_cast<quint32>(value))
                    : static_cast<quint32>(value);
}

qint32 parseDecimal32(const QByteArray& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    qint64 value = 0;
    const qint64 limit = negative ? -qint64(std::numeric_limits<qint32>::min())
                                  : qint64(std::numeric_limits<qint32>::max());
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // For a negative input the limit is 2147483648, so "-99999999999" stops there and the
        // negation gives the qint32 minimum.
        if (value > limit) value = limit;
    }
    return static_cast<qint32>(negative ? -value : value);
}

} // namespace kestrel
