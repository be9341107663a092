/*
 * Stateless text helpers for numbers, times and file names. The number helpers build on
 * QString::number, which ignores the user's locale, so separators and decimal points come out the
 * same on every machine.
 */
#include "core/format.h"

#include <QDateTime>

namespace lumen {

QString hex_address(uint64_t value) {
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

QString with_thousands(uint64_t value) {
    QString digits = QString::number(value);
    // Works from the right, so an insertion never shifts a position still to come: 1234567 gets
    // commas at 4, then at 1.
    for (int i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
    return digits;
}

QString fixed_decimals(double value, int decimals) { return QString::number(value, 'f', decimals); }

QString megabytes(uint64_t bytes) { return fixed_decimals(double(bytes) / 1024.0 / 1024.0, 2); }

QString local_time_text(const QDateTime& moment) {
    if (!moment.isValid()) return QString();
    return moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString safe_file_name(QString name) {
    for (QChar& c : name) {
        const bool steers = c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':');
        if (steers || c.unicode() < 0x20) {
            c = QLatin1Char('_');
        }
    }
    return name;
}

}  // namespace lumen
