/*
 * Turns a JSON text into tables that pair PE flag bits and values with names, and answers look-ups
 * against them. parse_header_names goes through the root object table by table and stops at the
 * first problem, returning its text. The built-in JSON takes that path once, on the first call of
 * header_names() or header_names_error(), and both read the same kept result. flag_names and
 * value_name work on whatever table they are given, falling back to hex text, and version_os_names
 * builds on value_name.
 */
#include "analysis/header_names.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "analysis/header_names_data.h"

namespace lumen {

namespace {

// Rows go into `out` as they are read, so the ones before a bad row are still there when an error
// text comes back.
QString parse_flags(const QJsonValue& value, const char* table, QList<FlagName>& out) {
    if (!value.isArray()) return QStringLiteral("%1: not a list").arg(table);
    uint32_t seen = 0;
    for (const QJsonValue& row : value.toArray()) {
        const QJsonObject o = row.toObject();
        bool ok = false;
        // The bit is written as hex text. A missing entry or a bare JSON number gives an empty
        // string here, which fails the conversion and ends in the error below.
        const uint32_t bit = o.value(QStringLiteral("bit")).toString().toUInt(&ok, 16);
        const QString name = o.value(QStringLiteral("name")).toString();
        // A single bit shares nothing with the number below it: 0x20 & 0x1F is 0, but 0x30 & 0x2F
        // is 0x20 and is refused. Zero would pass that test, so it is ruled out on its own.
        if (!ok || bit == 0 || (bit & (bit - 1)) != 0)
            return QStringLiteral("%1: \"%2\" is not one single bit").arg(table, o.value(QStringLiteral("bit")).toString());
        if (seen & bit) return QStringLiteral("%1: bit 0x%2 is named twice").arg(table).arg(bit, 4, 16, QLatin1Char('0'));
        if (name.isEmpty()) return QStringLiteral("%1: bit 0x%2 has no name").arg(table).arg(bit, 4, 16, QLatin1Char('0'));
        seen |= bit;
        out.append({bit, name});
    }
    return {};
}

QString parse_values(const QJsonValue& value, const char* table, QList<ValueName>& out) {
    if (!value.isArray()) return QStringLiteral("%1: not a list").arg(table);
    for (const QJsonValue& row : value.toArray()) {
        const QJsonObject o = row.toObject();
        bool ok = false;
        const uint32_t v = o.value(QStringLiteral("value")).toString().toUInt(&ok, 16);
        const QString name = o.value(QStringLiteral("name")).toString();
        if (!ok) return QStringLiteral("%1: \"%2\" is no number").arg(table, o.value(QStringLiteral("value")).toString());
        // `out` holds the rows accepted so far, so searching it finds a repeated value. Unlike a
        // flag bit, the value 0 is allowed.
        for (const ValueName& known : out)
            if (known.value == v) return QStringLiteral("%1: value %2 is named twice").arg(table).arg(v);
        if (name.isEmpty()) return QStringLiteral("%1: value %2 has no name").arg(table).arg(v);
        out.append({v, name});
    }
    return {};
}

// Four digits is a minimum, not a limit: 0x40 becomes "0x0040" and 0x10000 stays "0x10000". The
// prefix is added after toUpper, which keeps its x small.
QString hex4(uint32_t v) { return QStringLiteral("0x") + QString::number(v, 16).toUpper().rightJustified(4, QLatin1Char('0')); }

struct Loaded {
    HeaderNames names;
    QString error;
};

const Loaded& loaded() {
    // A local static is initialised once even when several threads arrive together, and the
    // references handed out stay good until the program ends.
    static const Loaded tables = [] {
        Loaded l;
        l.error = parse_header_names(QByteArray(detail::kPeHeaderNamesJson), l.names);
        if (!l.error.isEmpty()) {
            l.error = QStringLiteral("resources/pe_header_names.json: ") + l.error;
            // A failed parse can leave some tables filled. Resetting them means callers see either
            // the full set or none.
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
    // Cleared only once the text has proved to be an object; before that, `out` keeps what it
    // held.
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
    if (QString e = parse_flags(root.value(QStringLiteral("version_file_flags")), "version_file_flags",
                                out.version_file_flags);
        !e.isEmpty())
        return e;
    const std::pair<const char*, QList<ValueName>*> value_tables[] = {
        {"version_file_os_high", &out.version_file_os_high},
        {"version_file_os_low", &out.version_file_os_low},
        {"version_file_type", &out.version_file_type}};
    for (const auto& [table, list] : value_tables)
        if (QString e = parse_values(root.value(QLatin1String(table)), table, *list); !e.isEmpty()) return e;
    // A missing or non-array entry reads as an empty array, so it is caught by the count check
    // below as 0 names.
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
        // Collects every bit the table knows, set in `value` or not. With a table naming 0x2 and
        // 0x20, the value 0x8022 gives those two names and then "0x8000" from the loop below.
        named |= flag.bit;
        if (value & flag.bit) names << flag.name;
    }
    // Shifting the top bit out of the unsigned value leaves 0, which ends the loop after 32 turns.
    for (uint32_t bit = 1; bit != 0; bit <<= 1)
        if ((value & bit) && !(named & bit)) names << hex4(bit);
    return names;
}

QString value_name(const QList<ValueName>& table, uint32_t value) {
    for (const ValueName& known : table)
        if (known.value == value) return known.name;
    return hex4(value);
}

QStringList version_os_names(uint32_t file_os) {
    const HeaderNames& names = header_names();
    QStringList out;
    // The high half is looked up shifted down: 0x00040004 searches each of the two tables for 4.
    if (file_os >> 16) out << value_name(names.version_file_os_high, file_os >> 16);
    if (file_os & 0xFFFF) out << value_name(names.version_file_os_low, file_os & 0xFFFF);
    if (out.isEmpty()) out << QStringLiteral("VOS_UNKNOWN");
    return out;
}

}  // namespace lumen
