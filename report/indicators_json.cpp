/*
 * Writes a document's indicators as a JSON array, and finds the table they are computed from. The
 * writer takes the table as a pointer, and computes the indicators and streams them in one pass.
 * The table is loaded by a separate function that keeps its result for the life of the process.
 */
#include "report/indicators_json.h"

#include <QCoreApplication>
#include <QDir>

#include "analysis/indicators.h"
#include "report/json_writer.h"

// LUMEN_DATA_DIR_FROM_BIN comes from the build: the install data directory
// relative to the install program directory.

namespace lumen::report {

void write_indicators(JsonWriter& json, const PEContents& document, const IndicatorTable* table,
                      const QList<ApiCallers>& callers) {
    // Opened before the table is tested, so a null table still gives a valid value, the empty
    // array, after a key the caller has written.
    json.begin_array();
    if (table) {
        for (const Indicator& indicator : compute_indicators(document, *table, callers).list) {
            json.begin_object();
            json.text_field("id", indicator.id);
            json.text_field("kind", indicator.kind == Indicator::Kind::capability ? QStringLiteral("capability")
                                                                                 : QStringLiteral("anomaly"));
            json.text_field("category", indicator.category);
            json.text_field("technique", indicator.technique);
            json.text_field("severity", severity_name(indicator.severity));
            json.unsigned_field("weight", uint64_t(indicator.weight));
            json.text_field("reason", indicator.reason);
            json.key("evidence");
            json.begin_array();
            // Every evidence object has an offset key, null when no offset is set. The token key
            // appears just for pinvoke and member_ref, so a reader has to test for it.
            for (const IndicatorEvidence& e : indicator.evidence) {
                json.begin_object();
                json.text_field("kind", evidence_kind_name(e.kind));
                json.text_field("text", e.text);
                json.key("offset");
                if (e.offset) json.unsigned_number(*e.offset);
                else json.null();
                // .NET evidence names its metadata row as a token.
                if (e.kind == IndicatorEvidence::Kind::pinvoke || e.kind == IndicatorEvidence::Kind::member_ref)
                    json.unsigned_field("token", e.token);
                json.end_object();
            }
            json.end_array();
            json.end_object();
        }
    }
    json.end_array();
}

// The first call does the load and later calls return the same object, whatever the result was, so
// a table file added while the program runs is not picked up. The application object must exist
// before that first call, since Qt takes the program's directory from it.
const IndicatorTableLoad& report_indicator_table() {
    static const IndicatorTableLoad load = [] {
        const QDir program_dir(QCoreApplication::applicationDirPath());
        const QString name = indicator_table_file_name();
        // The relative data directory is resolved against the program's directory and cleaned:
        // from /opt/bin, a value of ../share would give /opt/share. The second candidate is the
        // same file name beside the program.
        return load_indicator_table(
            QStringList{QDir(QDir::cleanPath(program_dir.filePath(QStringLiteral(LUMEN_DATA_DIR_FROM_BIN)))).filePath(name),
                        program_dir.filePath(name)});
    }();
    return load;
}

}  // namespace lumen::report
