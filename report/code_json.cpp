/*
 * Turns a finished code analysis into one JSON object, pushed piece by piece into the caller's
 * writer. The totals always come first; the function list, the called imports and the notes follow
 * only in a full report. Nothing is collected before it is written, so the order of calls is the
 * order of the output, and each begin needs its matching end on the same path.
 */
#include "report/code_json.h"

#include "code/code_analysis.h"
#include "code/import_calls.h"
#include "report/json_writer.h"

namespace lumen::report {

// Writes the object but no key for it, so a caller placing it inside another object writes the key
// first.
void write_code(JsonWriter& json, const PEContents& document, const code::CodeAnalysis& analysis, bool full) {
    using code::FunctionOrigin;
    json.begin_object();
    json.unsigned_field("function_count", analysis.functions().size());
    json.key("counts_by_origin");
    json.begin_object();
    // The position in `counts` is the numeric value of the origin, which is why the index can be
    // cast back to name it. Origins with a count of 0 are written too.
    const std::vector<uint32_t> counts = analysis.counts_by_origin();
    for (size_t origin = 0; origin < counts.size(); ++origin)
        json.unsigned_field(code::origin_key(FunctionOrigin(origin)), counts[origin]);
    json.end_object();
    json.unsigned_field("instructions", analysis.instruction_count());
    if (full) {
        json.key("functions");
        json.begin_array();
        for (const code::Function& function : analysis.functions()) {
            json.begin_object();
            json.unsigned_field("start", function.start);
            json.unsigned_field("end", function.end);
            json.text_field("name", function.name);
            json.text_field("origin", QString::fromLatin1(code::origin_key(function.origin)));
            // `end` is the first address after the function: 4096 to 4112 gives a size of 16. The
            // subtraction relies on `end` not being below `start`.
            json.unsigned_field("size", function.end - function.start);
            json.unsigned_field("instructions", function.instructions);
            json.unsigned_field("calls", function.calls);
            json.bool_field("thunk", function.thunk);
            json.end_object();
        }
        json.end_array();
        json.key("imports_called");
        json.begin_array();
        for (const code::ImportCalls& import : code::imports_called(document, analysis)) {
            json.begin_object();
            json.text_field("dll", import.dll);
            // An import is known by ordinal or by name. The other key is still written, as null,
            // so every entry has the same keys.
            if (import.ordinal) {
                json.key("name");
                json.null();
                json.unsigned_field("ordinal", *import.ordinal);
            } else {
                json.text_field("name", import.name);
                json.key("ordinal");
                json.null();
            }
            json.bool_field("delay_load", import.delay_load);
            json.unsigned_field("slot", import.slot);
            json.unsigned_field("call_sites", import.call_sites);
            json.key("callers");
            json.begin_array();
            for (const uint32_t start : import.callers) {
                json.begin_object();
                json.unsigned_field("start", start);
                // The lookup can give null, in which case the caller keeps its start address and
                // gets an empty name.
                const code::Function* function = analysis.function_at(start);
                json.text_field("name", function ? function->name : QString());
                json.end_object();
            }
            json.end_array();
            json.end_object();
        }
        json.end_array();
        json.texts_field("notes", analysis.notes());
    }
    json.end_object();
}

}  // namespace lumen::report
