#include "analysis/imphash.h"

#include <QCryptographicHash>

#include "analysis/ordinal_names.h"

namespace lumen {

QString ordinal_import_name(const QString& dll, uint64_t ordinal) {
    const QString name = well_known_ordinal_name(dll, ordinal);
    return name.isEmpty() ? QStringLiteral("ord%1").arg(ordinal) : name.toLower();
}

namespace {

// QString::toLower goes through the Unicode tables for every character;
// names are nearly always ASCII, lower-cased here in place.
QString lower_case(QString text) {
    bool ascii = true;
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80) ascii = false;
        else if (u >= 'A' && u <= 'Z') c = QChar(u + 32);
    }
    return ascii ? text : text.toLower();
}

// The DLL's part of an import's name: lower-cased, without a .dll, .ocx or .sys extension.
QString library_part(const QString& dll) {
    QString library = dll.toLower();
    const qsizetype dot = library.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        const QStringView extension = QStringView(library).mid(dot + 1);
        if (extension == u"dll" || extension == u"ocx" || extension == u"sys") library.truncate(dot);
    }
    return library;
}

}  // namespace

// Lower-casing goes character by character, so the whole text is lower-cased
// once instead of every name on its own; the imports of one DLL come one
// after the other, so each DLL's part is made once per run of them.
QString imphash_text(const QList<ImportEntry>& imports) {
    QString text;
    const QString* dll = nullptr;
    QString library;
    for (const ImportEntry& entry : imports) {
        if (!dll || entry.dll != *dll) {
            dll = &entry.dll;
            library = library_part(entry.dll);
        }
        if (!text.isEmpty()) text += QLatin1Char(',');
        text += library;
        text += QLatin1Char('.');
        text += entry.ordinal ? ordinal_import_name(entry.dll, *entry.ordinal) : entry.function;
    }
    return lower_case(std::move(text));
}

QString imphash(const QList<ImportEntry>& imports) {
    if (imports.isEmpty()) return {};
    return QString::fromLatin1(
        QCryptographicHash::hash(imphash_text(imports).toUtf8(), QCryptographicHash::Md5).toHex());
}

}  // namespace lumen
