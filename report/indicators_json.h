// The document's indicators as a JSON array, and the indicator table the
// report reads once beside the program.
#pragma once

#include "analysis/indicator_table.h"
#include "analysis/indicators.h"

namespace lumen {
class PEContents;
}

namespace lumen::report {

class JsonWriter;

// Each indicator: id, kind, category, technique, severity, weight, reason
// and its evidence (kind, text, file offset or null), strongest first; an
// empty array without a table.
// `callers`: the imports the code analysis found called, as evidence.
void write_indicators(JsonWriter& json, const PEContents& document, const IndicatorTable* table,
                      const QList<ApiCallers>& callers = {});

// The table beside lumen-report (the installed data directory, then the
// program's own directory), read on first use.
const IndicatorTableLoad& report_indicator_table();

}  // namespace lumen::report
