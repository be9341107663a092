/*
 * Gathers the derived facts about a parsed document into one Insights value. compute_insights
 * starts the Authenticode digest and the string search as async tasks, does the remaining work on
 * its own thread and collects both results last. The fuzzy digests come from a job the document
 * already holds, so they may still be pending on return, and take_fuzzy_digests fills them in
 * later.
 */
#include "model/insights.h"

#include <future>

#include "model/authenticode_digest.h"
#include "model/constants.h"
#include "model/fuzzy_hashes.h"
#include "model/imphash.h"
#include "model/pe_parser.h"

namespace lumen {
namespace {

// The Rich header lies between the DOS stub and the PE header.
QByteArray header_before_pe(const PEParser& document) {
    constexpr uint32_t kMost = 4096;
    // The cap bounds the copy whatever the header claims: an e_lfanew of 0x100 gives 256 bytes,
    // one of 0x100000 gives 4096.
    return document.image.left(qsizetype(std::min(document.pe->dos_header().e_lfanew, kMost)));
}

QString authenticode_digest(const PEParser& document) {
    AuthenticodeHasher hasher(authenticode_exclusions(*document.pe));
    hasher.update(reinterpret_cast<const uint8_t*>(document.image.constData()), size_t(document.image.size()));
    return hasher.finish();
}

// A fingerprint carries either a value or the reason it is missing, with the other field left
// empty.
Fingerprint known(const QString& value, const QString& missing) {
    return value.isEmpty() ? Fingerprint{QString(), missing} : Fingerprint{value, QString()};
}

void set_fuzzy(Insights& in, const QString& ssdeep, const QString& tlsh, uint64_t length) {
    in.ssdeep = known(ssdeep, QStringLiteral("no data"));
    in.tlsh = known(tlsh, length < kTlshMinimumLength ? QStringLiteral("file too small for TLSH")
                                                      : QStringLiteral("too little variation for TLSH"));
}

}  // namespace

// Returns false only when the job is unfinished and the caller will not wait. Once the results are
// taken the job is dropped, so later calls return true at once.
bool Insights::take_fuzzy_digests(bool wait) {
    if (!pending_fuzzy) return true;
    if (!wait && !pending_fuzzy->ready()) return false;
    const FuzzyDigests digests = pending_fuzzy->result();
    set_fuzzy(*this, digests.ssdeep, digests.tlsh, digests.length);
    pending_fuzzy.reset();
    return true;
}

Insights compute_insights(const PEParser& document) {
    const pecoff::PEFile& pe = *document.pe;
    Insights in;
    // The image digest and the string groups run beside the rest below.
    auto authenticode = std::async(std::launch::async | std::launch::deferred,
                                   [&document] { return authenticode_digest(document); });
    // Both tasks refer to the caller's document, so it must stay unchanged and alive until their
    // results are collected. With the deferred policy a task may instead run inside get().
    auto suspicious = std::async(std::launch::async | std::launch::deferred,
                                 [&document] { return find_suspicious_strings(document); });

    in.imphash = known(imphash(document.imports), QStringLiteral("no imports"));
    in.rich = parse_rich_header(header_before_pe(document));
    in.rich_hash = known(in.rich ? in.rich->hash : QString(), QStringLiteral("no Rich header"));
    // The placeholder goes in first, because the call below overwrites it at once if the job has
    // already finished.
    in.ssdeep = in.tlsh = Fingerprint{QString(), QStringLiteral("being computed")};
    in.pending_fuzzy = document.fuzzy_digests;
    in.take_fuzzy_digests(false);

    in.debug = parse_debug_directory(pe);
    in.tls = parse_tls_directory(pe);
    in.clr = parse_clr_header(pe);

    for (const ResourceEntry& r : document.resources) {
        // The first version block that parses wins, so one that cannot be read does not hide a
        // later one.
        if (r.resource_type == RT_VERSION && !in.version) in.version = parse_version_info(r.data);
        if (r.resource_type == RT_MANIFEST && !in.manifest) in.manifest = parse_manifest(r.data);
    }

    const uint64_t size = uint64_t(document.image.size());
    in.entropy.file_size = size;
    in.entropy.block_size = entropy_block_size(size);
    in.entropy.blocks = block_entropy(document.image, in.entropy.block_size);
    in.entropy.sections = section_entropy(document.sections);
    // The overlay is the tail of the file: 200 overlay bytes in a file of 1000 give the range that
    // starts at 800.
    if (!document.overlay.isEmpty())
        in.entropy.overlay = ByteRange{size - uint64_t(document.overlay.size()), uint64_t(document.overlay.size())};

    in.suspicious = suspicious.get();
    in.notes = document.notes;
    in.authenticode_sha256 = Fingerprint{authenticode.get(), QString()};
    return in;
}

}  // namespace lumen
