/*
 * Matches a document against the indicator table and returns what fired, with evidence, strongest
 * first. compute_indicators collects API occurrences from the document, appends those of the given
 * callers, and indexes them all by lower-cased name; match_capability looks up each rule's groups
 * in that index. The index holds positions in the occurrence list, so the list must be complete
 * before indexing and stay unchanged until the rules are done. Structural findings arrive from
 * find_anomalies and take their wording and rank from the table's rows. ordered_indicators sorts
 * and counts everything at the end.
 */
#include "analysis/indicators.h"

#include <algorithm>

#include "analysis/api_evidence.h"
#include "analysis/structural_anomalies.h"
#include "model/pe_parser.h"

namespace lumen {
namespace {

// `pattern` with each %1 .. %9 replaced by its argument, in one pass, so an
// argument holding "%2" stays as it is.
QString fill(const QString& pattern, const QStringList& arguments) {
    QString out;
    out.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar ch = pattern[i];
        if (ch == QLatin1Char('%') && i + 1 < pattern.size() && pattern[i + 1] >= QLatin1Char('1') &&
            pattern[i + 1] <= QLatin1Char('9')) {
            // "%1" gives n = 0, the first argument. A number beyond the arguments is copied as it
            // stands: "%3" with two arguments stays "%3".
            const qsizetype n = pattern[i + 1].unicode() - '1';
            if (n < arguments.size()) {
                out += arguments[n];
                // Steps onto the digit, and the loop's own step passes it. Only one digit is read,
                // so "%12" is the first argument followed by "2".
                ++i;
                continue;
            }
        }
        out += ch;
    }
    return out;
}

// Imports carry no text until they are evidence: most never are.
void add_evidence(QList<IndicatorEvidence>& list, const IndicatorEvidence& e) {
    // Evidence beyond the cap is dropped without a trace, so whoever needs the full number must
    // count it separately, as match_capability does.
    if (list.size() >= kMaxEvidence) return;
    list.append(e);
    // The text is made on the kept copy, and the occurrence stays as it was. With the dll
    // "kernel32.dll" and the name "VirtualAlloc" it reads "kernel32.dll!VirtualAlloc".
    IndicatorEvidence& added = list.last();
    if (!added.text.isEmpty()) return;
    if (added.kind == IndicatorEvidence::Kind::import) added.text = added.dll + QLatin1Char('!') + added.name;
    else if (added.kind == IndicatorEvidence::Kind::delay_import)
        added.text = added.dll + QLatin1Char('!') + added.name + QStringLiteral(" (delay-loaded)");
}

// The occurrences by lower-cased name.
using OccurrenceIndex = QHash<QString, QList<qsizetype>>;

// Indices of the occurrences `pattern` (a table name, lower-cased) matches.
// A member reference is indexed with its parameter list and without, so a
// managed name without one finds every overload.
QList<qsizetype> matching(const QString& pattern, const OccurrenceIndex& index) {
    // May hold a position twice: a member reference sits under two keys, and a pattern such as
    // "ns.type::*" can match both. The caller removes the repeats.
    QList<qsizetype> found;
    if (pattern.endsWith(QLatin1Char('*'))) {
        // A starred pattern has no single key to look up, so the whole index is walked.
        for (auto it = index.begin(); it != index.end(); ++it)
            if (ApiNames::matches(pattern, it.key())) found += it.value();
        return found;
    }
    found += index.value(pattern);
    // The A and W suffixes belong to Windows API names; string texts and managed names have no
    // such pairs.
    if (ApiNames::is_text(pattern) || ApiNames::is_managed(pattern)) return found;
    // The suffixes are lower case like the keys: "createfile" also finds "createfilea" and
    // "createfilew".
    found += index.value(pattern + QLatin1Char('a'));
    found += index.value(pattern + QLatin1Char('w'));
    return found;
}

std::optional<Indicator> match_capability(const CapabilityRule& rule, const QList<ApiOccurrence>& occurrences,
                                          const OccurrenceIndex& index) {
    Indicator indicator;
    indicator.kind = Indicator::Kind::capability;
    indicator.id = rule.id;
    indicator.category = rule.category;
    indicator.technique = rule.technique;
    indicator.severity = rule.severity;
    indicator.weight = rule.weight;
    for (const QStringList& group : rule.all) {
        QList<qsizetype> found;
        for (const QString& name : group) found += matching(name.toLower(), index);
        // Every group must be present, so the first one without a match ends the rule, and the
        // evidence gathered so far goes with it.
        if (found.isEmpty()) return std::nullopt;
        // std::unique only drops neighbours, so the positions are sorted first. Sorting also puts
        // the evidence in the order of the occurrences, where a walk of the hash has no fixed
        // order.
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        for (qsizetype i : found) add_evidence(indicator.evidence, occurrences[i].evidence);
    }
    QStringList arguments;
    if (rule.minimum_string_names > 0) {
        qsizetype names = 0;
        for (const ApiOccurrence& o : occurrences) {
            // Entries for "starts:" and "ends:" texts are strings of the file but not API names,
            // so they do not count towards the minimum.
            if (o.evidence.kind != IndicatorEvidence::Kind::string || ApiNames::is_text(o.lowered)) continue;
            ++names;
            add_evidence(indicator.evidence, o.evidence);
        }
        // Applies on top of the groups. The count goes on past the evidence cap: with 90 names the
        // reason can say 90 while at most 64 pieces are kept.
        if (names < rule.minimum_string_names) return std::nullopt;
        arguments.append(QString::number(names));
    }
    indicator.reason = fill(rule.name, arguments);
    return indicator;
}

}  // namespace

QString evidence_kind_name(IndicatorEvidence::Kind kind) {
    switch (kind) {
    case IndicatorEvidence::Kind::import: return QStringLiteral("import");
    case IndicatorEvidence::Kind::delay_import: return QStringLiteral("delay import");
    case IndicatorEvidence::Kind::string: return QStringLiteral("string");
    case IndicatorEvidence::Kind::section: return QStringLiteral("section");
    case IndicatorEvidence::Kind::resource: return QStringLiteral("resource");
    case IndicatorEvidence::Kind::header: return QStringLiteral("header");
    case IndicatorEvidence::Kind::offset: return QStringLiteral("offset");
    case IndicatorEvidence::Kind::note: return QStringLiteral("note");
    case IndicatorEvidence::Kind::pinvoke: return QStringLiteral("P/Invoke");
    case IndicatorEvidence::Kind::member_ref: return QStringLiteral("member reference");
    case IndicatorEvidence::Kind::code: return QStringLiteral("code");
    }
    return QStringLiteral("offset");
}

Indicators ordered_indicators(QList<Indicator> list) {
    // Severity sorts upwards because the enum begins with high, while weight sorts downwards.
    // Weight 80 with low thus comes before weight 60 with high. The sort is stable, so several
    // findings of one anomaly rule keep the order they were found in.
    std::stable_sort(list.begin(), list.end(), [](const Indicator& a, const Indicator& b) {
        if (a.weight != b.weight) return a.weight > b.weight;
        if (a.severity != b.severity) return a.severity < b.severity;
        return a.id < b.id;
    });
    Indicators result;
    // The enum's value is the array index, so kSeverityCount must grow with the enum.
    for (const Indicator& i : list) ++result.count_by_severity[size_t(i.severity)];
    result.list = std::move(list);
    return result;
}

Indicators compute_indicators(const PEContents& document, const IndicatorTable& table,
                              const QList<ApiCallers>& callers) {
    QList<Indicator> list;
    // A table built without the parser may lack the names; they are then made anew on each call.
    const std::shared_ptr<const ApiNames> wanted =
        table.api_names ? table.api_names : std::make_shared<const ApiNames>(table.capabilities);
    QList<ApiOccurrence> occurrences = collect_api_occurrences(document, *wanted);
    for (const ApiCallers& api : callers) {
        if (api.callers.isEmpty()) continue;
        ApiOccurrence occurrence;
        occurrence.lowered = api.name.toLower();
        occurrence.evidence.kind = IndicatorEvidence::Kind::code;
        occurrence.evidence.dll = api.dll;
        occurrence.evidence.name = api.name;
        // A few callers by name; the count of the rest.
        constexpr qsizetype kCallersNamed = 8;
        // With 11 callers, eight are named and " and 3 more" follows.
        QString named = api.callers.mid(0, kCallersNamed).join(QStringLiteral(", "));
        if (api.callers.size() > kCallersNamed)
            named += QStringLiteral(" and %1 more").arg(api.callers.size() - kCallersNamed);
        // Because the text is set here, add_evidence leaves it alone and the callers stay visible.
        occurrence.evidence.text = QStringLiteral("%1!%2 called by %3").arg(api.dll, api.name, named);
        occurrences.append(std::move(occurrence));
    }
    OccurrenceIndex index;
    for (qsizetype i = 0; i < occurrences.size(); ++i) {
        const QString& key = occurrences[i].lowered;
        index[key].append(i);
        if (occurrences[i].evidence.kind != IndicatorEvidence::Kind::member_ref) continue;
        // "ns.type::load(system.byte[])" is also entered as "ns.type::load", which lets a rule
        // without parameter types find each overload. The test is false both for a name without
        // "(" and for one that starts with it.
        if (const qsizetype open = key.indexOf(QLatin1Char('(')); open > 0) index[key.left(open)].append(i);
    }
    for (const CapabilityRule& rule : table.capabilities)
        if (std::optional<Indicator> found = match_capability(rule, occurrences, index)) list.append(std::move(*found));
    for (const AnomalyFinding& finding : find_anomalies(document, table)) {
        const AnomalyRule* rule = table.anomaly(finding.id);
        // The table decides what is shown: a finding whose id has no row is left out.
        if (!rule) continue;
        Indicator indicator;
        indicator.kind = Indicator::Kind::anomaly;
        indicator.id = rule->id;
        indicator.category = rule->category;
        indicator.technique = rule->technique;
        indicator.severity = rule->severity;
        indicator.weight = rule->weight;
        indicator.reason = fill(rule->reason, finding.arguments);
        if (finding.more_like_it)
            indicator.reason += QStringLiteral(" (and %1 more like it)").arg(finding.more_like_it);
        indicator.evidence = finding.evidence.mid(0, kMaxEvidence);
        list.append(std::move(indicator));
    }
    return ordered_indicators(std::move(list));
}

QString indicator_text(const Indicator& indicator) {
    QString text = QStringLiteral("[%1] %2").arg(severity_name(indicator.severity), indicator.category);
    if (!indicator.technique.isEmpty()) text += QStringLiteral(" (%1)").arg(indicator.technique);
    text += QStringLiteral(" %1: %2").arg(indicator.id, indicator.reason);
    for (const IndicatorEvidence& e : indicator.evidence)
        text += QStringLiteral("\n    %1: %2").arg(evidence_kind_name(e.kind), e.text);
    return text;
}

}  // namespace lumen
