#include "analysis/header_names.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "analysis/header_names_data.h"

namespace lumen {

namespace {

QString parse_flags(const QJsonValue& value, const char* table, QList<FlagName>& out) {
    if (!value.isArray()) return QStringLiteral("%1: not a list").arg(table);
    uint32_t seen = 0;
    for (const QJsonValue& row : value.toArray()) {
        const QJsonObject o = row.toObject();
        bool ok = false;
        const uint32_t bit = o.value(QStringLiteral("bit")).toString().toUInt(&ok, 16);
        const QString name = o.value(QStringLiteral("name")).toString();
        if (!ok || bit == 0 || (bit & (bit - 1)) != 0)
            return QStringLiteral("%1: \"%2\" is not one single bit").arg(table, o.value(QStringLiteral("bit")).toString());
        if (seen & bit) return QStringLiteral("%1: bit 0x%2 is named twice").arg(table).arg(bit, 4, 16, QLatin1Char('0'));
        if (name.isEmpty()) return QStringLiteral("%1: bit 0x%2 has no name").arg(table).arg(bit, 4, 16, QLatin1Char('0'));
        seen |= bit;
        out.append({bit, name});
    }
    return {};
}

struct Loaded {
    HeaderNames names;
    QString error;
};

const Loaded& loaded() {
    static const Loaded tables = [] {
        Loaded l;
        l.error = parse_header_names(QByteArray(detail::kPeHeaderNamesJson), l.names);
        if (!l.error.isEmpty()) {
            l.error = QStringLiteral("resources/pe_header_names.json: ") + l.error;
            l.names = HeaderNames();
        }
        return l;
    }();
    return tables;
}

}  // namespace

QString parse_header_names(const QByteArray& json, HeaderNames& out) {
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse_error);
    if (!document.isObject()) return QStringLiteral("not a JSON object (%1)").arg(parse_error.errorString());
    const QJsonObject root = document.object();
    out = HeaderNames();
    out.source = root.value(QStringLiteral("source")).toString();
    if (out.source.isEmpty()) return QStringLiteral("no source given");
    if (QString e = parse_flags(root.value(QStringLiteral("coff_characteristics")), "coff_characteristics",
                                out.coff_characteristics);
        !e.isEmpty())
        return e;
    if (QString e = parse_flags(root.value(QStringLiteral("dll_characteristics")), "dll_characteristics",
                                out.dll_characteristics);
        !e.isEmpty())
        return e;
    for (const QJsonValue& name : root.value(QStringLiteral("data_directories")).toArray()) {
        if (name.toString().isEmpty()) return QStringLiteral("data_directories: an empty name");
        out.data_directories << name.toString();
    }
    if (out.data_directories.size() != 16)
        return QStringLiteral("data_directories: %1 names, not 16").arg(out.data_directories.size());
    return {};
}

const HeaderNames& header_names() { return loaded().names; }
const QString& header_names_error() { return loaded().error; }

QStringList flag_names(const QList<FlagName>& table, uint32_t value) {
    QStringList names;
    uint32_t named = 0;
    for (const FlagName& flag : table) {
        named |= flag.bit;
        if (value & flag.bit) names << flag.name;
    }
    for (uint32_t bit = 1; bit != 0; bit <<= 1)
        if ((value & bit) && !(named & bit))
            names << QStringLiteral("0x") + QString::number(bit, 16).toUpper().rightJustified(4, QLatin1Char('0'));
    return names;
}

}  // namespace lumen
