/*
 * Reads the JSON data file of capability and anomaly rows into an IndicatorTable, or gives one
 * error message and no table. load_indicator_table picks and size-checks the file, then hands its
 * bytes to parse_indicator_table, which passes each row through a RowReader. The reader keeps the
 * first fault of its row, and the first faulty row ends the parse, so a table is either whole or
 * absent. Ids already seen are shared by both lists, and the search form of the API names is made
 * last, from the capabilities that passed.
 */
#include "analysis/indicator_table.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "analysis/api_evidence.h"
#include "analysis/structural_anomalies.h"

namespace lumen {
namespace {

// Far above any real table; a bigger file is not a table of ours.
constexpr qint64 kMaxTableBytes = 4 << 20;

// Dots join non-empty runs, so "inject.remote_thread" passes while "inject." and "inject..remote"
// do not.
bool is_identifier(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9_]+(\\.[a-z0-9_]+)*$"));
    return pattern.match(text).hasMatch();
}

// An API name, a prefix of names ("Nt*"), or "starts:" or "ends:" and a
// lower-case text that a string must start or end with; or a managed name:
// "Ns.Type::Member", that with its parameter types ("(System.Byte[])"), every
// member of a type ("Ns.Type::*") or of the types of a namespace ("Ns.*").
bool is_api_name(const QString& text) {
    // The text after "starts:" or "ends:" is 3 to 64 characters from space to "@" or from "[" to
    // "~". That range leaves out A to Z, so a capital is refused here rather than folded later.
    static const QRegularExpression pattern(
        QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*\\*?|(starts|ends):[ -@\\[-~]{3,64})$"));
    // The tail is required: "Ns.Type::Load", "Ns.Type::.ctor", "Ns.Type::*" and "Ns.*" pass, a
    // bare "Ns.Type" does not. "/" leads to a further type name, as in "Ns.Outer/Inner::Run".
    static const QRegularExpression managed(QStringLiteral(
        "^[A-Za-z_][A-Za-z0-9_`]*(\\.[A-Za-z_][A-Za-z0-9_`]*)*(/[A-Za-z_][A-Za-z0-9_`]*)*"
        "(::(\\.?[A-Za-z_][A-Za-z0-9_]*(\\([A-Za-z0-9_.,`\\[\\]&*]*\\))?|\\*)|\\.\\*)$"));
    // ApiNames::is_managed chooses the grammar, and matching() in analysis/indicators.cpp asks it
    // again to decide about suffixes, so both places treat a name alike.
    return (ApiNames::is_managed(text) ? managed : pattern).match(text).hasMatch();
}

// A section name or similar: printable ASCII without spaces, "*" only last.
bool is_plain_name(const QString& text) {
    // The class steps over "*", which lies between ")" and "+". A star can therefore only be the
    // optional last character, after at least one other: ".text*" passes, "*" alone does not.
    static const QRegularExpression pattern(QStringLiteral("^[!-)+-~]{1,64}\\*?$"));
    return pattern.match(text).hasMatch();
}

// Blank text fails too, so a required field cannot be filled with spaces.
bool is_one_line(const QString& text) {
    return !text.trimmed().isEmpty() && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'));
}

// Reads one row's fields, remembering the first fault.
class RowReader {
public:
    // A fault does not stop the reader: its methods go on and return what they have or a default.
    // The caller can therefore read the fields in a row and test failed() once, before it uses
    // them.
    RowReader(const QJsonObject& row, QString where) : row_(row), where_(std::move(where)) {}

    bool failed() const { return !error_.isEmpty(); }
    const QString& error() const { return error_; }
    // Only the first message is kept, prefixed with the row it belongs to, such as "capability 3:
    // ...". Later faults are often consequences of the first.
    void fail(const QString& what) {
        if (error_.isEmpty()) error_ = where_ + QStringLiteral(": ") + what;
    }

    QString text(const char* key, bool required = true) {
        const QJsonValue value = row_.value(QLatin1String(key));
        // Only an absent key counts as left out. An optional key that holds null or a number still
        // fails below.
        if (value.isUndefined() && !required) return {};
        if (!value.isString()) {
            fail(QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key)));
            return {};
        }
        const QString result = value.toString();
        // Optional text skips this test; technique() puts whatever is not empty through its own
        // pattern.
        if (required && !is_one_line(result))
            fail(QStringLiteral("\"%1\" must be one line of text").arg(QLatin1String(key)));
        return result;
    }
    // Both bounds are allowed values. JSON numbers are doubles, so 5 and 5.0 read alike while 5.5
    // is a fault. An absent optional key gives 0, which for minimum_string_names means an ordinary
    // rule.
    int integer(const char* key, int low, int high, bool required = true) {
        const QJsonValue value = row_.value(QLatin1String(key));
        if (value.isUndefined() && !required) return 0;
        const double number = value.toDouble(-1);
        if (!value.isDouble() || number != double(int(number)) || number < low || number > high) {
            fail(QStringLiteral("\"%1\" must be a whole number from %2 to %3").arg(QLatin1String(key)).arg(low).arg(high));
            return 0;
        }
        return int(number);
    }
    // An empty list is a fault like a missing one: a capability group without names could never
    // match, and its rule would never fire. With `api` false the entries are checked as plain
    // names instead.
    QStringList names(const QJsonValue& value, const char* key, bool api = true) {
        QStringList result;
        if (!value.isArray() || value.toArray().isEmpty()) {
            fail(QStringLiteral("\"%1\" must be a list of names").arg(QLatin1String(key)));
            return result;
        }
        for (const QJsonValue& name : value.toArray()) {
            if (!name.isString() || !(api ? is_api_name(name.toString()) : is_plain_name(name.toString()))) {
                fail(QStringLiteral("\"%1\" holds \"%2\", which is not a name").arg(QLatin1String(key), name.toString()));
                // The names read so far go back, but the recorded fault makes the caller drop the
                // whole row.
                return result;
            }
            result.append(name.toString());
        }
        return result;
    }
    Severity severity() {
        const QString name = text("severity");
        // After a fault in text() the name is empty and the message below is ignored, since fail()
        // keeps the earlier one. The info fallback never reaches a table, because the row is
        // refused.
        const std::optional<Severity> s = severity_from_name(name);
        if (!s) fail(QStringLiteral("severity \"%1\" is not high, medium, low or info").arg(name));
        return s.value_or(Severity::info);
    }
    QString id() {
        const QString result = text("id");
        // failed() covers the whole row, not just this field. After an earlier fault the pattern
        // is not tried, as its message would be dropped anyway.
        if (!failed() && !is_identifier(result))
            fail(QStringLiteral("id \"%1\" is not lower-case words joined by dots").arg(result));
        return result;
    }
    QString category() {
        const QString result = text("category");
        if (!failed() && !is_category(result)) fail(QStringLiteral("category \"%1\" is not lower-case words").arg(result));
        return result;
    }
    QString technique(bool required) {
        const QString result = text("technique", required);
        // When the key is optional, an empty text means no technique, the same as leaving the key
        // out.
        if (!failed() && (required || !result.isEmpty()) && !is_technique_id(result))
            fail(QStringLiteral("technique \"%1\" is not an ATT&CK technique ID").arg(result));
        return result;
    }
    const QJsonObject& row() const { return row_; }

private:
    // Held by reference, so the row must outlive the reader. parse_indicator_table declares the
    // row just before its reader in the same loop pass.
    const QJsonObject& row_;
    QString where_;
    QString error_;
};

// A combination in a form that two rows naming the same APIs share.
QString combination_key(const QList<QStringList>& all, int minimum_string_names) {
    // Case, order and repeats within a group, and the order of the groups, do not count. {"B",
    // "a"} with {"C"} and {"c"} with {"A", "b", "b"} both give "a,b+c#0" when the minimum is 0.
    // The minimum is part of the key, so the same names with another minimum are a separate rule.
    QStringList groups;
    for (QStringList group : all) {
        for (QString& name : group) name = name.toLower();
        group.sort();
        group.removeDuplicates();
        groups.append(group.join(QLatin1Char(',')));
    }
    groups.sort();
    return groups.join(QLatin1Char('+')) + QLatin1Char('#') + QString::number(minimum_string_names);
}

}  // namespace

QString severity_name(Severity severity) {
    switch (severity) {
    case Severity::high: return QStringLiteral("high");
    case Severity::medium: return QStringLiteral("medium");
    case Severity::low: return QStringLiteral("low");
    case Severity::info: return QStringLiteral("info");
    }
    return QStringLiteral("info");
}

// Goes through severity_name, so the words are spelled in one place. The comparison respects case:
// "High" gives no value. A new level has to be added to this list as well, or the parser refuses
// it.
std::optional<Severity> severity_from_name(const QString& name) {
    for (Severity s : {Severity::high, Severity::medium, Severity::low, Severity::info})
        if (severity_name(s) == name) return s;
    return std::nullopt;
}

// The part after the dot has exactly three digits: "T1055.002" passes, "T1055.2" does not.
bool is_technique_id(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^T[0-9]{4}(\\.[0-9]{3})?$"));
    return pattern.match(text).hasMatch();
}

// One space between words; a digit, a capital, a hyphen or a doubled space fails.
bool is_category(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z]+( [a-z]+)*$"));
    return pattern.match(text).hasMatch();
}

// The pointer leads into this table's own list, so it holds only while the table lives and the
// list is unchanged. In a parsed table ids are unique, so the first match is the only one.
const AnomalyRule* IndicatorTable::anomaly(const QString& id) const {
    for (const AnomalyRule& rule : anomalies)
        if (rule.id == id) return &rule;
    return nullptr;
}

QString indicator_table_file_name() { return QStringLiteral("indicators.json"); }

IndicatorTableLoad parse_indicator_table(const QByteArray& json, const QStringList& known_anomalies) {
    IndicatorTableLoad load;
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        load.error = QStringLiteral("not JSON at byte %1: %2").arg(parse_error.offset).arg(parse_error.errorString());
        return load;
    }
    const QJsonObject root = document.object();
    if (!document.isObject() || !root.value(QLatin1String("capabilities")).isArray() ||
        !root.value(QLatin1String("anomalies")).isArray()) {
        load.error = QStringLiteral("expected an object with the lists \"capabilities\" and \"anomalies\"");
        return load;
    }

    IndicatorTable table;
    // `ids` runs on into the anomalies, so an anomaly cannot reuse a capability's id.
    // `combinations` concerns capabilities alone.
    QSet<QString> ids, combinations;
    // Returns a copy of `load` whose table is still empty, because the table is moved in only
    // after the last row has passed.
    auto fail = [&load](const QString& error) {
        load.error = error;
        return load;
    };
    const QJsonArray capabilities = root.value(QLatin1String("capabilities")).toArray();
    for (int i = 0; i < capabilities.size(); ++i) {
        // An entry that is not an object becomes an empty one and fails at its first required
        // field, the id.
        const QJsonObject row = capabilities[i].toObject();
        RowReader read(row, QStringLiteral("capability %1").arg(i + 1));
        CapabilityRule rule;
        rule.id = read.id();
        rule.name = read.text("name");
        rule.category = read.category();
        rule.technique = read.technique(true);
        rule.severity = read.severity();
        rule.weight = read.integer("weight", 0, 100);
        rule.minimum_string_names = read.integer("minimum_string_names", 0, 1000, false);
        rule.source = read.text("source");
        const QJsonValue all = row.value(QLatin1String("all"));
        if (!all.isArray() || all.toArray().isEmpty()) read.fail(QStringLiteral("\"all\" must be a list of name lists"));
        for (const QJsonValue& group : all.toArray()) {
            // Covers faults of the fields above too: the groups would be thrown away with the row.
            if (read.failed()) break;
            rule.all.append(read.names(group, "all"));
        }
        // Has to come before the duplicate tests, which compare the id and the groups and need
        // them to be well formed.
        if (read.failed()) return fail(read.error());
        if (ids.contains(rule.id)) return fail(QStringLiteral("capability %1: id \"%2\" is used twice").arg(i + 1).arg(rule.id));
        const QString key = combination_key(rule.all, rule.minimum_string_names);
        if (combinations.contains(key))
            return fail(QStringLiteral("capability %1 (%2): the same names as an earlier row").arg(i + 1).arg(rule.id));
        ids.insert(rule.id);
        combinations.insert(key);
        table.capabilities.append(rule);
    }

    const QJsonArray anomalies = root.value(QLatin1String("anomalies")).toArray();
    for (int i = 0; i < anomalies.size(); ++i) {
        const QJsonObject row = anomalies[i].toObject();
        RowReader read(row, QStringLiteral("anomaly %1").arg(i + 1));
        AnomalyRule rule;
        rule.id = read.id();
        rule.category = read.category();
        rule.technique = read.technique(false);
        rule.severity = read.severity();
        rule.weight = read.integer("weight", 0, 100);
        rule.reason = read.text("reason");
        rule.rule = read.text("rule");
        rule.source = read.text("source");
        // The key may be left out, but when it is there it needs at least one entry.
        if (row.contains(QLatin1String("names"))) rule.names = read.names(row.value(QLatin1String("names")), "names", false);
        if (read.failed()) return fail(read.error());
        // Checked in one direction only: a row without a check is an error, while a check without
        // a row passes here, and compute_indicators skips its findings.
        if (!known_anomalies.contains(rule.id))
            return fail(QStringLiteral("anomaly %1: no check is called \"%2\"").arg(i + 1).arg(rule.id));
        if (ids.contains(rule.id)) return fail(QStringLiteral("anomaly %1: id \"%2\" is used twice").arg(i + 1).arg(rule.id));
        ids.insert(rule.id);
        table.anomalies.append(rule);
    }
    // Made from the accepted rows before the table is moved away. Copies of the table share this
    // one object, which is why it is const.
    table.api_names = std::make_shared<const ApiNames>(table.capabilities);
    load.table = std::move(table);
    return load;
}

IndicatorTableLoad load_indicator_table(const QString& path) {
    IndicatorTableLoad load;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        load.error = QStringLiteral("%1: cannot be read").arg(path);
        return load;
    }
    // Tested before readAll, so a wrong path to a huge file does not fill memory. The limit is 4
    // << 20 = 4194304 bytes, and a file of exactly that size is still read.
    if (file.size() > kMaxTableBytes) {
        load.error = QStringLiteral("%1: larger than %2 bytes").arg(path).arg(kMaxTableBytes);
        return load;
    }
    // The parser's message names the row but not the file, so the path is put in front of it.
    load = parse_indicator_table(file.readAll(), anomaly_check_ids());
    if (!load.table) load.error = path + QStringLiteral(": ") + load.error;
    return load;
}

IndicatorTableLoad load_indicator_table(const QStringList& candidates) {
    // The first file that exists decides, even when it fails to load. A broken table is reported
    // instead of being passed over for a later candidate.
    for (const QString& path : candidates)
        if (QFileInfo::exists(path)) return load_indicator_table(path);
    IndicatorTableLoad load;
    load.error = QStringLiteral("%1 not found (looked in %2)")
                     .arg(indicator_table_file_name(), candidates.join(QStringLiteral(", ")));
    return load;
}

}  // namespace lumen
