// Indicators of a document: what its imports and API names say it can do
// (capabilities) and what is odd about its structure (anomalies), each with
// a severity, a one-line reason and the evidence it rests on. The knowledge
// is the IndicatorTable; this is a function of the document and the table.
// Weights only order the list: no score is added up.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

#include "analysis/indicator_table.h"

namespace lumen {

class PEContents;

// What an indicator rests on, with what a view needs to show it.
struct IndicatorEvidence {
    enum class Kind {
        import,        // `dll` and `name`: an entry of the import directory
        delay_import,  // `dll` and `name`: an entry of the delay-load directory
        string,        // `name` found as a string at `offset`
        section,       // the section `name`
        resource,      // a resource at file offset `offset`
        header,        // a header field, `name`, at file offset `offset`
        offset,        // a place in the file
        note,          // a loader note, its text in `text`
        pinvoke,       // `dll` and `name`: a P/Invoke declaration (ImplMap row `token`)
        member_ref,    // `name`: a .NET member reference (MemberRef `token`)
        code,          // `dll` and `name`: an import the code calls, the callers in `text`
    };
    Kind kind = Kind::offset;
    QString text;  // one line that says what it is
    QString dll;
    QString name;
    std::optional<uint64_t> offset;  // file offset, when it has one
    uint32_t token = 0;              // the metadata row of .NET evidence: table << 24 | row
};

// "import", "delay import", "string", "section", "resource", "header", "offset", "note",
// "P/Invoke", "member reference", "code".
QString evidence_kind_name(IndicatorEvidence::Kind kind);

struct Indicator {
    enum class Kind { capability, anomaly };
    Kind kind = Kind::anomaly;
    QString id;
    QString category;
    QString technique;
    Severity severity = Severity::info;
    int weight = 0;
    QString reason;
    QList<IndicatorEvidence> evidence;
};

// At most this many pieces of evidence are kept per indicator; `reason`
// gives the full count where it matters.
constexpr qsizetype kMaxEvidence = 64;

struct Indicators {
    // Strongest first: weight, then severity, then id.
    QList<Indicator> list;
    std::array<qsizetype, kSeverityCount> count_by_severity{};
    qsizetype count(Severity s) const { return count_by_severity[size_t(s)]; }
};

// An API the document's code calls, with the functions that call it: the
// evidence a caller that analysed the code (a layer above this one) adds.
struct ApiCallers {
    QString dll;
    QString name;
    QStringList callers;  // function names, in address order
};

// Every indicator of `document` (closed or not) that `table` describes;
// with `callers`, the calls the code makes are evidence beside the others.
Indicators compute_indicators(const PEContents& document, const IndicatorTable& table,
                              const QList<ApiCallers>& callers = {});

// Puts `list` in the order above and counts it.
Indicators ordered_indicators(QList<Indicator> list);

// One line per indicator: severity, category, technique, id, reason, then
// each piece of evidence on a line of its own, indented.
QString indicator_text(const Indicator& indicator);

}  // namespace lumen

Q_DECLARE_METATYPE(lumen::IndicatorEvidence)
