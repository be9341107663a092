// Authenticode signatures of a PE file: every WIN_CERTIFICATE entry of the
// certificate table, every signature nested inside each PKCS#7 SignedData,
// what each one holds and whether it verifies against this file. Plain C++17
// on OpenSSL libcrypto, no Qt.
//
// Nothing read from the file is trusted: every length is checked against the
// entry, the table and the file; what cannot be read gives a note saying what
// and where, and a signature that could not be read whole is never said to
// match the file.
//
// Text forms: names are RFC 2253 strings ("CN=Signer,O=Example"), serials
// upper-case hexadecimal, digests and thumbprints lower-case hexadecimal,
// times "2026-12-21 11:18:55 UTC" (times also come as seconds since 1970).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "signatures/image_digest.h"

namespace pecoff {
class PEFile;
}

namespace signatures {

// What the caller decides: the time "now" is (so that a result does not
// depend on the clock) and the trust store the signer's chain is checked
// against. With no store configured the chain is not checked.
struct VerifyOptions {
    int64_t now = 0;  // seconds since 1970 UTC
    std::vector<std::string> trust_files;        // PEM bundles of trusted roots
    std::vector<std::string> trust_directories;  // hashed certificate directories
    bool system_default_store = false;           // OpenSSL's default locations as well
    bool trust_store_configured() const {
        return system_default_store || !trust_files.empty() || !trust_directories.empty();
    }
};

struct CertificateInfo {
    std::string subject;
    std::string issuer;
    std::string serial;
    std::string not_before;  // "YYYY-MM-DD HH:MM:SS UTC"
    std::string not_after;
    int64_t not_before_time = 0;  // seconds since 1970 UTC
    int64_t not_after_time = 0;
    std::string sha1;    // thumbprint of the DER form
    std::string sha256;
    std::string key_algorithm;  // "RSA", "EC", ...
    int key_bits = 0;
};

enum class TrustState { not_checked, trusted, untrusted };

struct Timestamp {
    enum class Kind { countersignature, rfc3161 };
    Kind kind = Kind::countersignature;
    std::optional<std::string> time;  // "YYYY-MM-DD HH:MM:SS UTC"
    std::optional<int64_t> time_seconds;
    std::optional<CertificateInfo> authority;  // the timestamp signer's certificate, when found
    std::string authority_subject;             // its subject, or "" when not found
    std::string digest_algorithm;
    // The counter-signature's own signature over its attributes verifies
    // with the authority's key, its message digest covers this signature's
    // encrypted digest (the token's message imprint, for RFC 3161) and
    // (RFC 3161) the token's message digest covers its content.
    bool verifies = false;
    // The authority's chain against the trust store, as for the signer; a
    // timestamp whose chain does not reach a trusted root does not count.
    TrustState trust = TrustState::not_checked;
    std::string trust_detail;
    std::vector<std::string> notes;
};

struct Signature {
    size_t table_entry = 0;    // index of its WIN_CERTIFICATE entry
    uint64_t entry_offset = 0;  // file offset of that entry
    unsigned nesting = 0;       // 0 for the entry's own signature, 1 for one nested in it, ...
    bool readable = false;      // the PKCS#7 SignedData and its signer info were read

    std::string digest_algorithm;   // "SHA-256", "SHA-1", ... (or the OID text)
    std::string signed_digest;      // the image digest the signature holds
    std::optional<std::string> computed_digest;  // over this file with that algorithm
    bool digest_matches = false;

    bool message_digest_matches = false;  // messageDigest attribute vs the signed content
    bool signer_verifies = false;          // the signature over the signed attributes
    std::optional<std::string> program_name;
    std::optional<std::string> program_url;

    std::optional<CertificateInfo> signer;
    std::vector<CertificateInfo> certificates;  // the bag, in stored order
    std::optional<Timestamp> timestamp;

    TrustState trust = TrustState::not_checked;
    // Why the chain does not reach a trusted root: "the root CN=... is not in
    // the trust store", "the issuer of CN=... (CN=...) is not in the trust
    // store", or OpenSSL's reason.
    std::string trust_detail;

    // The verdict: "Signature matches the file", or the reasons it does not,
    // in this order: the image digest; the signer's signature and its
    // messageDigest (also given for a signature that could not be read
    // whole, `readable` false); the signer certificate's validity, at the
    // timestamp when one verifies and lies inside its authority's validity,
    // else at VerifyOptions::now; the chain, when a trust store is
    // configured (its validity in time is left to the reason before). The
    // texts are those in namespace verdict below.
    std::vector<std::string> reasons;
    std::vector<std::string> notes;
    // The reasons on one line, separated by "; ".
    std::string verdict() const;
};

struct SignaturesResult {
    bool present = false;  // the certificate directory entry is set
    std::vector<Signature> signatures;  // table order, each entry's nested signatures after it
    std::vector<std::string> notes;     // about the table itself
};

// Reads every signature of `pe`. The file's bytes come from `image` (the
// whole file, `size` bytes) when given, else through the open PEFile. The
// image digest is computed once per algorithm the signatures use, over the
// whole file less the CheckSum field, the certificate directory entry and
// the certificate table (the same ranges as the document's Authenticode
// digest).
SignaturesResult read_signatures(const pecoff::PEFile& pe, const VerifyOptions& options);
SignaturesResult read_signatures(const pecoff::PEFile& pe, const uint8_t* image, uint64_t size,
                                 const VerifyOptions& options);

// The same in two halves, for a caller that computes the image digests in a
// pass over the file it makes anyway (hash once per algorithm):
// read_signatures_without_digests reads everything but the image digests
// (no computed_digest, no reasons yet); image_digest_algorithms names the
// algorithms those need, each once, in first-use order; settle_signatures
// takes the digests of the file (an ImageDigester fed with
// pecoff::authenticode_excluded_ranges) and compares them and sets every
// verdict. A digest missing from `digests` counts as not computed.
SignaturesResult read_signatures_without_digests(const pecoff::PEFile& pe, const uint8_t* image, uint64_t size,
                                                 const VerifyOptions& options);
std::vector<std::string> image_digest_algorithms(const SignaturesResult& result);
void settle_signatures(SignaturesResult& result, const ImageDigests& digests, const VerifyOptions& options);

// The reasons' texts, written once here.
namespace verdict {
inline constexpr const char* kMatches = "Signature matches the file";
inline constexpr const char* kDigestDiffers = "File changed after signing (image digest differs)";
inline constexpr const char* kSignerFails = "Signer signature does not verify";
inline constexpr const char* kExpiredBeforeTimestamp = "Certificate expired before the timestamp";
inline constexpr const char* kExpiredNoTimestamp = "Not timestamped; certificate expired";
inline constexpr const char* kUntrustedChain = "Chain does not reach a trusted root";
}  // namespace verdict

}  // namespace signatures
