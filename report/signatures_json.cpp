/*
 * Writes signature and checksum results as two members of an object that the caller has already
 * opened. Each signature is an object with its certificates nested inside, and values that are
 * absent become null instead of being left out, so that readers find the same names every time.
 */
#include "report/signatures_json.h"

#include "analysis/signature_trust.h"
#include "report/json_writer.h"

namespace lumen::report {
namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// The key is written either way; null stands for no value, which keeps it apart from an empty
// text.
void optional_text(JsonWriter& json, const char* name, const std::optional<std::string>& value) {
    json.key(name);
    if (value) json.text(text(*value));
    else json.null();
}

void write_certificate(JsonWriter& json, const signatures::CertificateInfo& c) {
    json.begin_object();
    json.text_field("subject", text(c.subject));
    json.text_field("issuer", text(c.issuer));
    json.text_field("serial", text(c.serial));
    json.text_field("not_before", text(c.not_before));
    json.text_field("not_after", text(c.not_after));
    json.text_field("sha1", text(c.sha1));
    json.text_field("sha256", text(c.sha256));
    json.end_object();
}

void write_signature(JsonWriter& json, const signatures::Signature& sig) {
    json.begin_object();
    json.text_field("digest_algorithm", text(sig.digest_algorithm));
    json.text_field("signed_digest", text(sig.signed_digest));
    optional_text(json, "computed_digest", sig.computed_digest);
    json.bool_field("digest_matches", sig.digest_matches);
    // Both checks must hold: a signer that verifies while the message digest does not match is
    // written as false.
    json.bool_field("signer_verifies", sig.signer_verifies && sig.message_digest_matches);
    optional_text(json, "program_name", sig.program_name);
    // Null both when there is no timestamp and when the timestamp carries no time.
    optional_text(json, "signing_time", sig.timestamp ? sig.timestamp->time : std::nullopt);
    json.key("timestamp_authority");
    // An empty subject is treated like a missing timestamp, so readers do not meet an empty text
    // here.
    if (sig.timestamp && !sig.timestamp->authority_subject.empty()) json.text(text(sig.timestamp->authority_subject));
    else json.null();
    json.text_field("verdict", text(sig.verdict()));
    json.key("certificates");
    json.begin_array();
    for (const signatures::CertificateInfo& c : sig.certificates) write_certificate(json, c);
    json.end_array();
    json.end_object();
}

}  // namespace

void write_signature_trust(JsonWriter& json, const SignatureTrust& trust) {
    json.key("signatures");
    json.begin_array();
    for (const signatures::Signature& sig : trust.signatures.signatures) write_signature(json, sig);
    json.end_array();
    json.key("checksum");
    if (!trust.checksum) {
        json.null();
        // The checksum is the last member, so returning here leaves out nothing else; the caller
        // still closes the object.
        return;
    }
    json.begin_object();
    json.unsigned_field("stored", trust.checksum->stored);
    json.unsigned_field("computed", trust.checksum->computed);
    // Three outcomes: null when not set, true for a match, and false for any other state.
    json.key("matches");
    // A field of zero is "not set", neither a match nor a mismatch.
    if (trust.checksum->state == pecoff::ChecksumStatus::State::not_set) json.null();
    else json.boolean(trust.checksum->state == pecoff::ChecksumStatus::State::matches);
    json.end_object();
}

}  // namespace lumen::report
