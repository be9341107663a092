/*
 * Gathers what is known about an opened document into one Insights value, part of which may still
 * be pending on jobs. compute_insights and start_insights share cheap_insights, which copies the
 * parsed fields and either computes the fuzzy digests or attaches a job for them. compute_insights
 * then fills in the image-wide values before it returns, while start_insights leaves them to a
 * background job. take_pending moves finished results in and lets go of their jobs, so a holder
 * calls it until it returns true.
 */
#include "analysis/insights.h"

#include "analysis/authenticode_digest.h"
#include "core/constants.h"
#include "analysis/fuzzy_hashes.h"
#include "analysis/image_insights_job.h"
#include "analysis/imphash.h"
#include "core/concurrency/parallel_for.h"
#include "model/pe_parser.h"

namespace lumen {
namespace {

// Fills exactly one side: the value, or the reason there is none. An empty value counts as
// missing.
Fingerprint known(const QString& value, const QString& missing) {
    return value.isEmpty() ? Fingerprint{QString(), missing} : Fingerprint{value, QString()};
}

// The length only chooses the wording when TLSH is empty; a digest that exists is kept whatever
// the length.
void set_fuzzy(Insights& in, const QString& ssdeep, const QString& tlsh, uint64_t length) {
    in.ssdeep = known(ssdeep, QStringLiteral("no data"));
    in.tlsh = known(tlsh, length < kTlshMinimumLength ? QStringLiteral("file too small for TLSH")
                                                      : QStringLiteral("too little variation for TLSH"));
}

// Sets only the blocks and sections of the entropy. File size, block size and overlay come from
// cheap_insights and are left as they are.
void set_image_values(Insights& in, ImageInsightValues values) {
    in.authenticode_sha256 = known(values.authenticode_sha256, QStringLiteral("could not be computed"));
    in.entropy.blocks = std::move(values.blocks);
    in.entropy.sections = std::move(values.sections);
    in.suspicious = std::move(values.suspicious);
    in.trust = std::move(values.trust);
}

// Everything but the image-wide values, whose inputs go to `image_inputs`.
// `priority` is normal for a caller that will wait for the values; the
// fuzzy digests' job starts at `fuzzy_priority`.
Insights cheap_insights(const PEParser& document, ImageInsightInputs& image_inputs, JobPriority priority,
                        JobPriority fuzzy_priority, const signatures::VerifyOptions& options,
                        std::shared_ptr<const FuzzyDigestJob> fuzzy) {
    Insights in;
    in.imphash = known(imphash(document.imports()), QStringLiteral("no imports"));
    in.rich = document.rich();
    in.rich_hash = known(in.rich ? in.rich->hash : QString(), QStringLiteral("no Rich header"));
    // What a reader sees until set_fuzzy and set_image_values overwrite it.
    in.ssdeep = in.tlsh = in.authenticode_sha256 = Fingerprint{QString(), QStringLiteral("being computed")};
    // A job handed in is taken over instead of starting a second one for the same digests. Its
    // result is picked up at once if it is ready and otherwise stays pending, even for
    // compute_insights.
    if (fuzzy) {
        in.pending_fuzzy = std::move(fuzzy);
        in.take_pending(false);
    } else if (priority == JobPriority::normal && workers_for(uint64_t(document.image().size())) == 1) {
        // A caller that waits gets a small image's digests here and now:
        // a job on another thread would cost it more than the digests.
        const FuzzyDigests digests = fuzzy_digests(document.image());
        set_fuzzy(in, digests.ssdeep, digests.tlsh, digests.length);
    } else {
        in.pending_fuzzy = std::make_shared<const FuzzyDigestJob>(document.image(), fuzzy_priority);
        in.take_pending(false);
    }

    in.debug = document.debug_entries();
    in.tls = document.tls();
    in.clr = document.clr();
    in.dotnet = document.dotnet();
    in.version = document.version();
    in.manifest = document.manifest();

    const uint64_t size = uint64_t(document.image().size());
    in.entropy.file_size = size;
    in.entropy.block_size = entropy_block_size(size);
    // The overlay is the tail of the file: with 1000 bytes in all and 200 of overlay the range is
    // {800, 200}.
    if (!document.overlay().isEmpty())
        in.entropy.overlay = ByteRange{size - uint64_t(document.overlay().size()), uint64_t(document.overlay().size())};
    in.notes = document.notes() + document.digest_notes() + document.directory_notes();
    in.mitigations = document.data_directories().mitigations;

    // Runs on the calling thread for both entry points, and with it the reading of the signature
    // trust. Only the work on these inputs can move to a job.
    image_inputs = image_insight_inputs(document, options);
    return in;
}

}  // namespace

// The braces fill the struct by position, so the order here must follow its declaration. The block
// size is derived as in cheap_insights, so the blocks fit the size recorded there.
ImageInsightInputs image_insight_inputs(const PEContents& document, const signatures::VerifyOptions& options) {
    return ImageInsightInputs{document.image(), authenticode_exclusions(document.pe()),
                              entropy_block_size(uint64_t(document.image().size())), document.sections(),
                              document.strings(), read_signature_trust(document, options),
                              version_and_manifest_ranges(document.resources())};
}

// The two jobs are taken independently, so one may be delivered while the other runs. With `wait`
// set, ready() is not asked and result() is called directly. Returns true when nothing is pending,
// also when there never was a job.
bool Insights::take_pending(bool wait) {
    if (pending_fuzzy && (wait || pending_fuzzy->ready())) {
        const FuzzyDigests digests = pending_fuzzy->result();
        set_fuzzy(*this, digests.ssdeep, digests.tlsh, digests.length);
        // Marks the digests as delivered: a later call skips this branch, and this object's share
        // of the job is released.
        pending_fuzzy.reset();
    }
    if (pending_image && (wait || pending_image->ready())) {
        set_image_values(*this, pending_image->result());
        pending_image.reset();
    }
    return !pending_fuzzy && !pending_image;
}

Insights compute_insights(const PEParser& document) { return compute_insights(document, default_verify_options()); }

Insights compute_insights(const PEParser& document, const signatures::VerifyOptions& options,
                          std::shared_ptr<const FuzzyDigestJob> fuzzy, std::shared_ptr<const ImageInsightsJob> image) {
    ImageInsightInputs inputs;
    Insights in = cheap_insights(document, inputs, JobPriority::normal, JobPriority::normal, options, std::move(fuzzy));
    // A given job supplies the values and the inputs gathered above go unused; otherwise they are
    // computed here, before returning.
    set_image_values(in, image ? image->result() : compute_image_insights(inputs));
    return in;
}

Insights start_insights(const PEParser& document, std::shared_ptr<const FuzzyDigestJob> fuzzy) {
    return start_insights(document, default_verify_options(), std::move(fuzzy));
}

Insights start_insights(const PEParser& document, const signatures::VerifyOptions& options,
                        std::shared_ptr<const FuzzyDigestJob> fuzzy) {
    ImageInsightInputs inputs;
    // The tab shows ssdeep and TLSH a moment after the open, and the analyst
    // looks for them: they are waited for, and computed at normal priority
    // over every free core. The image-wide values follow below it.
    Insights in =
        cheap_insights(document, inputs, JobPriority::background, JobPriority::normal, options, std::move(fuzzy));
    // The inputs are moved into the job, so nothing may use them after this line.
    in.pending_image = std::make_shared<const ImageInsightsJob>(std::move(inputs), JobPriority::background);
    return in;
}

}  // namespace lumen
