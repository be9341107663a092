#include "model/insights.h"

#include "model/constants.h"
#include "model/fuzzy_hashes.h"
#include "model/heuristics.h"
#include "model/imphash.h"
#include "model/pe_parser.h"

namespace lumen {
namespace {

// The Rich header lies between the DOS stub and the PE header.
QByteArray header_before_pe(const pecoff::PEFile& pe) {
    constexpr uint64_t kMost = 4096;
    const auto bytes = pe.read_at(0, std::min<uint64_t>(pe.dos_header().e_lfanew, kMost));
    return bytes ? QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())) : QByteArray();
}

Fingerprint known(const QString& value, const QString& missing) {
    return value.isEmpty() ? Fingerprint{QString(), missing} : Fingerprint{value, QString()};
}

void set_fuzzy(Insights& in, const QString& ssdeep, const QString& tlsh, uint64_t length) {
    in.ssdeep = known(ssdeep, QStringLiteral("no data"));
    in.tlsh = known(tlsh, length < kTlshMinimumLength ? QStringLiteral("file too small for TLSH")
                                                      : QStringLiteral("too little variation for TLSH"));
}

}  // namespace

bool Insights::take_fuzzy_digests(bool wait) {
    if (!pending_fuzzy) return true;
    if (!wait && !pending_fuzzy->ready()) return false;
    const FuzzyDigests digests = pending_fuzzy->result();
    set_fuzzy(*this, digests.ssdeep, digests.tlsh, digests.length);
    pending_fuzzy.reset();
    return true;
}

Insights compute_insights(const PEParser& document, const FileFingerprints& fingerprints) {
    const pecoff::PEFile& pe = *document.pe;
    Insights in;

    in.imphash = known(imphash(document.imports), QStringLiteral("no imports"));
    in.rich = parse_rich_header(header_before_pe(pe));
    in.rich_hash = known(in.rich ? in.rich->hash : QString(), QStringLiteral("no Rich header"));
    set_fuzzy(in, fingerprints.ssdeep, fingerprints.tlsh, fingerprints.length);
    in.authenticode_sha256 = known(fingerprints.authenticode_sha256, QStringLiteral("not computed"));

    in.debug = parse_debug_directory(pe);
    in.tls = parse_tls_directory(pe);
    in.clr = parse_clr_header(pe);

    for (const ResourceEntry& r : document.resources) {
        if (r.resource_type == RT_VERSION && !in.version) in.version = parse_version_info(r.data);
        if (r.resource_type == RT_MANIFEST && !in.manifest) in.manifest = parse_manifest(r.data);
    }

    in.entropy.file_size = pe.file_size();
    in.entropy.block_size = fingerprints.block_size;
    in.entropy.blocks = fingerprints.block_entropy;
    in.entropy.sections = section_entropy(document.sections);
    if (const auto overlay = detect_overlay(pe, document.filepath))
        in.entropy.overlay = ByteRange{overlay->offset, overlay->size};

    in.suspicious = find_suspicious_strings(document);
    in.notes = document.notes;
    return in;
}

}  // namespace lumen
