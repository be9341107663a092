// The Authenticode signatures of a document with their verdicts, and its PE
// checksum: what the Insights tab's "Signatures" box, the structure tree's
// certificate entries, the Advanced Analysis tab and the report show. The
// reading is cheap and done at once; the image digests and the checksum
// need a pass over the whole file, which the insights' image pass makes
// (one digest per algorithm, shared with the Authenticode SHA-256 there).
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pecoff/checksum.h"
#include "signatures/signatures.h"

namespace lumen {

class PEContents;

// What the window and the report check signatures against: the clock's
// "now" and the system's trust store (OpenSSL's default locations), when it
// has one; a root that is not there is said to be not in the trust store.
signatures::VerifyOptions default_verify_options();

struct SignatureTrust {
    signatures::SignaturesResult signatures;  // every verdict set
    std::optional<pecoff::ChecksumStatus> checksum;
};

// The signatures read but for their image digests, and what the image pass
// needs to finish them.
struct SignatureTrustInputs {
    signatures::SignaturesResult read;
    signatures::VerifyOptions options;
    std::vector<std::string> algorithms;  // the image digests to compute, each once
    uint64_t checksum_field = 0;          // file offset of the CheckSum field
    uint32_t stored_checksum = 0;
};

SignatureTrustInputs read_signature_trust(const PEContents& document, const signatures::VerifyOptions& options);

// Finishes `inputs` with the image digests and the checksum computed over
// the file (nothing: it could not be computed).
SignatureTrust settle_signature_trust(SignatureTrustInputs inputs, const signatures::ImageDigests& digests,
                                      std::optional<uint32_t> computed_checksum);

// Both at once, with a pass of its own over the document's image.
SignatureTrust check_signature_trust(const PEContents& document,
                                     const signatures::VerifyOptions& options = default_verify_options());

// The signer's subject of each certificate-table entry, in table order: the
// first signature read from the entry with a signer certificate in its bag,
// or "" for an entry without one. Cheap: no digest, no trust store.
std::vector<QString> certificate_entry_signers(const PEContents& document);

// "CN" of an RFC 2253 name, or the whole name when it has none.
QString common_name(const std::string& rfc2253);

}  // namespace lumen
