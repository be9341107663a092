#include "analysis/insights.h"

#include "analysis/authenticode_digest.h"
#include "core/constants.h"
#include "analysis/fuzzy_hashes.h"
#include "analysis/image_insights_job.h"
#include "analysis/imphash.h"
#include "model/pe_parser.h"

namespace lumen {
namespace {

// The Rich header lies between the DOS stub and the PE header.
QByteArray header_before_pe(const PEParser& document) {
    constexpr uint32_t kMost = 4096;
    return document.image.left(qsizetype(std::min(document.pe->dos_header().e_lfanew, kMost)));
}

Fingerprint known(const QString& value, const QString& missing) {
    return value.isEmpty() ? Fingerprint{QString(), missing} : Fingerprint{value, QString()};
}

void set_fuzzy(Insights& in, const QString& ssdeep, const QString& tlsh, uint64_t length) {
    in.ssdeep = known(ssdeep, QStringLiteral("no data"));
    in.tlsh = known(tlsh, length < kTlshMinimumLength ? QStringLiteral("file too small for TLSH")
                                                      : QStringLiteral("too little variation for TLSH"));
}

void set_image_values(Insights& in, ImageInsightValues values) {
    in.authenticode_sha256 = known(values.authenticode_sha256, QStringLiteral("could not be computed"));
    in.entropy.blocks = std::move(values.blocks);
    in.entropy.sections = std::move(values.sections);
    in.suspicious = std::move(values.suspicious);
}

// Everything but the image-wide values, whose inputs go to `image_inputs`.
// Its jobs start at `priority`: normal for a caller that will wait for them.
Insights cheap_insights(const PEParser& document, ImageInsightInputs& image_inputs, JobPriority priority) {
    const pecoff::PEFile& pe = *document.pe;
    Insights in;
    in.imphash = known(imphash(document.imports), QStringLiteral("no imports"));
    in.rich = parse_rich_header(header_before_pe(document));
    in.rich_hash = known(in.rich ? in.rich->hash : QString(), QStringLiteral("no Rich header"));
    in.ssdeep = in.tlsh = in.authenticode_sha256 = Fingerprint{QString(), QStringLiteral("being computed")};
    in.pending_fuzzy = std::make_shared<const FuzzyDigestJob>(document.image, priority);
    in.take_pending(false);

    in.debug = parse_debug_directory(pe);
    in.tls = parse_tls_directory(pe);
    in.clr = parse_clr_header(pe);

    // A version resource that is not a VS_VERSION_INFO block is said so,
    // not left to look like none at all.
    QStringList unreadable_versions;
    for (const ResourceEntry& r : document.resources) {
        if (r.resource_type == RT_VERSION && !in.version) {
            in.version = parse_version_info(r.data);
            if (!in.version)
                unreadable_versions << QStringLiteral("version resource (name %1, language %2): its %3 bytes are not "
                                                      "a VS_VERSION_INFO block; not shown")
                                           .arg(r.resource_id)
                                           .arg(r.language)
                                           .arg(r.data.size());
        }
        if (r.resource_type == RT_MANIFEST && !in.manifest) in.manifest = parse_manifest(r.data);
    }

    const uint64_t size = uint64_t(document.image.size());
    in.entropy.file_size = size;
    in.entropy.block_size = entropy_block_size(size);
    if (!document.overlay.isEmpty())
        in.entropy.overlay = ByteRange{size - uint64_t(document.overlay.size()), uint64_t(document.overlay.size())};
    in.notes = document.notes + unreadable_versions;

    image_inputs = ImageInsightInputs{document.image, authenticode_exclusions(pe), in.entropy.block_size,
                                      document.sections, document.strings};
    return in;
}

}  // namespace

bool Insights::take_pending(bool wait) {
    if (pending_fuzzy && (wait || pending_fuzzy->ready())) {
        const FuzzyDigests digests = pending_fuzzy->result();
        set_fuzzy(*this, digests.ssdeep, digests.tlsh, digests.length);
        pending_fuzzy.reset();
    }
    if (pending_image && (wait || pending_image->ready())) {
        set_image_values(*this, pending_image->result());
        pending_image.reset();
    }
    return !pending_fuzzy && !pending_image;
}

Insights compute_insights(const PEParser& document) {
    ImageInsightInputs inputs;
    Insights in = cheap_insights(document, inputs, JobPriority::normal);
    set_image_values(in, compute_image_insights(inputs));
    return in;
}

Insights start_insights(const PEParser& document) {
    ImageInsightInputs inputs;
    Insights in = cheap_insights(document, inputs, JobPriority::background);
    in.pending_image = std::make_shared<const ImageInsightsJob>(std::move(inputs), JobPriority::background);
    return in;
}

}  // namespace lumen
