#include "HexValidator.h"

#include "NumberText.h"

namespace kestrel {

QValidator::State HexValidator::validate(QString& input, int& /*pos*/) const {
    if (const std::optional<quint32> value = parseStrictHex32(input))
        return *value >= minimum_ && *value <= maximum_ ? Acceptable : Intermediate;
    // Nothing yet, or a bare prefix: more typing can still make a number.
    if (input.isEmpty() || input.compare(QStringLiteral("0x"), Qt::CaseInsensitive) == 0)
        return Intermediate;
    return Invalid;
}

} // namespace kestrel
