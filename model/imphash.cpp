/*
 * Builds the import hash: each import becomes a lower-case "library.function", the list is joined
 * with commas in its given order, and the MD5 of that text is returned as hex.
 */
#include "model/imphash.h"

#include <QCryptographicHash>

#include "model/ordinal_names.h"

namespace lumen {

QString ordinal_import_name(const QString& dll, uint64_t ordinal) {
    const QString name = well_known_ordinal_name(dll, ordinal);
    return name.isEmpty() ? QStringLiteral("ord%1").arg(ordinal) : name.toLower();
}

QString imphash_text(const QList<ImportEntry>& imports) {
    QStringList parts;
    parts.reserve(imports.size());
    for (const ImportEntry& entry : imports) {
        QString library = entry.dll.toLower();
        const qsizetype dot = library.lastIndexOf(QLatin1Char('.'));
        // Only these three extensions are dropped: "KERNEL32.dll" gives "kernel32", but
        // "winspool.drv" stays whole.
        if (dot >= 0) {
            const QStringView extension = QStringView(library).mid(dot + 1);
            if (extension == u"dll" || extension == u"ocx" || extension == u"sys") library.truncate(dot);
        }
        const QString function =
            entry.ordinal ? ordinal_import_name(entry.dll, *entry.ordinal) : entry.function.toLower();
        parts.append(library + QLatin1Char('.') + function);
    }
    return parts.join(QLatin1Char(','));
}

QString imphash(const QList<ImportEntry>& imports) {
    // No imports gives an empty string rather than the MD5 of empty text, so callers can tell the
    // two apart.
    if (imports.isEmpty()) return {};
    return QString::fromLatin1(
        QCryptographicHash::hash(imphash_text(imports).toUtf8(), QCryptographicHash::Md5).toHex());
}

}  // namespace lumen
