// The document's signatures and PE checksum as the report's "signatures"
// array and "checksum" object.
#pragma once

namespace lumen {
struct SignatureTrust;
}

namespace lumen::report {

class JsonWriter;

// Writes the members "signatures" and "checksum" into the open object.
void write_signature_trust(JsonWriter& json, const SignatureTrust& trust);

}  // namespace lumen::report
