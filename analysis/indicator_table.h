// The knowledge behind the indicators, read from a data file
// (resources/indicators.json): capabilities, each a combination of API names
// that must all be present, and the texts, severities and weights of the
// structural anomalies the code checks for. Every row states its source.
// The file is validated whole when it is read; a file that fails gives one
// message and no table, and the program goes on without indicators.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace lumen {

class ApiNames;

enum class Severity { high, medium, low, info };
constexpr int kSeverityCount = 4;

// "high", "medium", "low", "info".
QString severity_name(Severity severity);
std::optional<Severity> severity_from_name(const QString& name);

// One row of the capability table. It fires when every group has at least
// one name present in the file's evidence; a name matches an API of that
// name or of that name with the A or W suffix, and a name ending in "*"
// matches every API that starts with what precedes it. Names compare
// without regard to case. A "starts:" or "ends:" entry is present when a
// string of the file starts or ends with its (lower-case) text.
struct CapabilityRule {
    QString id;
    QString name;      // the one-line reason shown
    QString category;
    QString technique;  // ATT&CK technique ID, "T1055" or "T1055.002"
    Severity severity = Severity::medium;
    int weight = 0;
    QList<QStringList> all;  // groups, each a list of alternatives
    // Names of APIs found as strings that this rule counts: it fires only
    // when at least this many are found, and its reason gives the count
    // (dynamic API resolution). Zero for an ordinary rule.
    int minimum_string_names = 0;
    QString source;
};

// One row of the anomaly texts: which check it belongs to (by id; the checks
// themselves are code in analysis/structural_anomalies), how it is shown,
// and the rule in words for the documentation. `reason` may hold %1, %2 ...
// that the check fills in. `names` is the list some checks compare against
// (section names a linker makes, the loader-only imports).
struct AnomalyRule {
    QString id;
    QString category;
    QString technique;  // empty when no ATT&CK technique fits
    Severity severity = Severity::medium;
    int weight = 0;
    QString reason;
    QString rule;
    QStringList names;
    QString source;
};

struct IndicatorTable {
    QList<CapabilityRule> capabilities;
    QList<AnomalyRule> anomalies;
    // The capabilities' names in the form the string search takes, made
    // once when the table is read (compute_indicators makes them for a
    // table without).
    std::shared_ptr<const ApiNames> api_names;

    const AnomalyRule* anomaly(const QString& id) const;
};

struct IndicatorTableLoad {
    std::optional<IndicatorTable> table;
    QString error;  // why there is no table: names the file and the row
};

// Parses and validates the data file's bytes. `known_anomalies` are the ids
// the checks know; a row naming another id is an error.
IndicatorTableLoad parse_indicator_table(const QByteArray& json, const QStringList& known_anomalies);
// The same for the file at `path`, checked against the checks of
// analysis/structural_anomalies.
IndicatorTableLoad load_indicator_table(const QString& path);
// The first of `candidates` that exists, loaded; an error when none does.
IndicatorTableLoad load_indicator_table(const QStringList& candidates);

// The data file's name, looked for beside the program's other data files.
QString indicator_table_file_name();

// Well-formedness of the fields validated above.
bool is_technique_id(const QString& text);
bool is_category(const QString& text);

}  // namespace lumen
