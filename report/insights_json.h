// The Insights tab's values of a document as one JSON object.
#pragma once

namespace lumen {
class PEParser;
struct Insights;
}

namespace lumen::report {

class JsonWriter;

// Computes the values from the document as the window does, waiting for the
// fuzzy digests, and writes them as one object; the document's file must
// still be open.
void write_insights(JsonWriter& json, const PEParser& document);
// The same for insights already computed (and waited for).
void write_insights(JsonWriter& json, const Insights& insights);

}  // namespace lumen::report
