// The plain text of the document's signatures and PE checksum: the verdict
// of each signature first, then each signature with its certificates, one
// value a line. The Insights tab's "Signatures" box and the Advanced
// Analysis tab's signature details show it.
#pragma once

#include <QString>

#include "analysis/signature_trust.h"

namespace lumen {

// "Signature 1 (SHA-256): Signature matches the file", one line per
// signature, or "Not signed"; then the checksum line.
QString signature_verdicts_text(const SignatureTrust& trust);
// "PE checksum: stored 0x..., computed 0x... (matches)", or that it could
// not be computed.
QString checksum_text(const SignatureTrust& trust);
// The verdicts, then every signature in full.
QString signatures_text(const SignatureTrust& trust);

}  // namespace lumen
