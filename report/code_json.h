// The code analysis of a document as the report's "code" member: the
// count of functions, the counts by origin and of decoded instructions;
// with `full`, every function, the imports the code calls or reads with the
// functions that do, and the analysis' notes.
#pragma once

namespace lumen {
class PEContents;
namespace code {
class CodeAnalysis;
}
}  // namespace lumen

namespace lumen::report {

class JsonWriter;

void write_code(JsonWriter& json, const PEContents& document, const code::CodeAnalysis& analysis, bool full);

}  // namespace lumen::report
