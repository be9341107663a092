/*
 * Turns unsigned 64-bit numbers into display text, building the digits first and padding or
 * grouping them afterwards.
 */
#include "views/format.h"

namespace lumen {

QString hex_address(uint64_t value) {
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

QString with_thousands(uint64_t value) {
    QString digits = QString::number(value);
    // Going from right to left keeps the positions still to come valid: 1234567 gets commas at 4,
    // then 1.
    for (int i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
    return digits;
}

}  // namespace lumen
