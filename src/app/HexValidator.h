#pragma once
// The check behind every field where the user types an address or a length:
// 1 to 8 hexadecimal digits after an optional 0x (or 0X), the value from
// minimum to maximum. Text that can still become such a number (nothing yet,
// "0x", a value out of range that more typing or a deletion may bring back)
// is intermediate: it stays in the field, and whatever the field feeds stays
// disabled. Anything else is not taken as typed. The transfers' lenient
// conversion reads every acceptable text as the number it shows.
#include <QValidator>

namespace kestrel {

class HexValidator : public QValidator {
public:
    HexValidator(quint32 minimum, quint32 maximum, QObject* parent)
        : QValidator(parent), minimum_(minimum), maximum_(maximum) {}

    State validate(QString& input, int& pos) const override;

private:
    quint32 minimum_;
    quint32 maximum_;
};

} // namespace kestrel
