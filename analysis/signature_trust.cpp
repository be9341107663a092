/*
 * Splits signature checking in two so that a caller can put its own whole-file pass in between:
 * read_signature_trust() gathers what that pass needs, and settle_signature_trust() turns its
 * results into verdicts. check_signature_trust() runs both halves with a pass of its own. The
 * options given to the read travel in the inputs, so both halves judge by the same time and trust
 * store. The last two functions only produce names for display and set no verdicts.
 */
#include "analysis/signature_trust.h"

#include <QDateTime>
#include <QFileInfo>
#include <openssl/x509.h>

#include "model/pe_parser.h"

namespace lumen {
namespace {

const uint8_t* image_data(const PEContents& document) {
    return reinterpret_cast<const uint8_t*>(document.image().constData());
}

// Whether OpenSSL's default trust locations hold anything to trust.
bool system_store_present() {
    const QString file = QString::fromLocal8Bit(X509_get_default_cert_file());
    const QString dir = QString::fromLocal8Bit(X509_get_default_cert_dir());
    // Either one is enough, and only its existence is tested: nothing is opened or parsed here.
    return QFileInfo(file).isFile() || QFileInfo(dir).isDir();
}

}  // namespace

signatures::VerifyOptions default_verify_options() {
    signatures::VerifyOptions options;
    options.now = QDateTime::currentSecsSinceEpoch();
    // Looked up once per process, so a store that appears later goes unnoticed until a restart;
    // the time above is fresh on each call.
    static const bool system_store = system_store_present();
    options.system_default_store = system_store;
    return options;
}

SignatureTrustInputs read_signature_trust(const PEContents& document, const signatures::VerifyOptions& options) {
    SignatureTrustInputs in;
    in.options = options;
    in.read = signatures::read_signatures_without_digests(document.pe(), image_data(document),
                                                          uint64_t(document.image().size()), options);
    // Taken from the signatures just read, so this has to follow the read.
    in.algorithms = signatures::image_digest_algorithms(in.read);
    in.checksum_field = pecoff::checksum_field_offset(document.pe());
    in.stored_checksum = document.pe().optional_header().checksum;
    return in;
}

SignatureTrust settle_signature_trust(SignatureTrustInputs inputs, const signatures::ImageDigests& digests,
                                      std::optional<uint32_t> computed_checksum) {
    SignatureTrust trust;
    trust.signatures = std::move(inputs.read);
    signatures::settle_signatures(trust.signatures, digests, inputs.options);
    // Without a computed value the status stays empty, which differs from a mismatch.
    if (computed_checksum) trust.checksum = pecoff::checksum_status(inputs.stored_checksum, *computed_checksum);
    return trust;
}

SignatureTrust check_signature_trust(const PEContents& document, const signatures::VerifyOptions& options) {
    SignatureTrustInputs in = read_signature_trust(document, options);
    const uint64_t size = uint64_t(document.image().size());
    signatures::ImageDigests digests;
    // With no algorithm to compute, the digest pass is skipped and settling gets empty digests.
    if (!in.algorithms.empty()) {
        signatures::ImageDigester digester(in.algorithms, pecoff::authenticode_excluded_ranges(document.pe(), size));
        digester.update(image_data(document), size_t(size));
        digests = digester.finish();
    }
    const uint32_t checksum = pecoff::compute_checksum(image_data(document), size, in.checksum_field);
    return settle_signature_trust(std::move(in), digests, checksum);
}

std::vector<QString> certificate_entry_signers(const PEContents& document) {
    std::vector<QString> signers(document.pe().certificates().size());
    signatures::VerifyOptions options;  // no trust store: the chain is not built
    const signatures::SignaturesResult read = signatures::read_signatures_without_digests(
        document.pe(), image_data(document), uint64_t(document.image().size()), options);
    for (const signatures::Signature& sig : read.signatures)
        if (sig.table_entry < signers.size() && signers[sig.table_entry].isEmpty() && sig.signer)
            signers[sig.table_entry] = QString::fromStdString(sig.signer->subject);
    return signers;
}

QString common_name(const std::string& rfc2253) {
    // RFC 2253 separates attributes with unescaped commas.
    const QString name = QString::fromStdString(rfc2253);
    qsizetype start = 0;
    // Runs one past the last character, so the end closes the final attribute just as a comma
    // would.
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] == QLatin1Char('\\')) {
            // Together with the loop's own step this passes over the escaped character: "CN=A\,
            // B,O=C" gives "A\, B", with the backslash kept.
            ++i;
            continue;
        }
        if (i == name.size() || name[i] == QLatin1Char(',')) {
            const QString part = name.mid(start, i - start).trimmed();
            if (part.startsWith(QLatin1String("CN="))) return part.mid(3);
            start = i + 1;
        }
    }
    return name;
}

}  // namespace lumen
