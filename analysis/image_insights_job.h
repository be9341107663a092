// The insights that take time in proportion to the file: the Authenticode
// image digest, the block and section entropy and the suspicious strings.
// They need nothing but data the document shares (its image, sections and
// string table), so a job can compute them on a pooled thread while the
// document is shown, closed or replaced.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <vector>

#include "core/byte_view.h"
#include "core/concurrency/job.h"
#include "analysis/entropy_map.h"
#include "analysis/signature_trust.h"
#include "model/records.h"
#include "model/string_table.h"
#include "analysis/suspicious_strings.h"

namespace lumen {

struct ImageInsightInputs {
    QByteArray image;
    std::vector<ByteRange> authenticode_excluded;
    uint64_t block_size = 0;
    QList<SectionEntry> sections;
    StringTable strings;
    // The signatures to settle with the image digests and the checksum the
    // pass computes.
    SignatureTrustInputs trust;
    // The version resources and manifests, whose dotted quads are no addresses.
    std::vector<ByteRange> version_and_manifest;
};

struct ImageInsightValues {
    QString authenticode_sha256;  // empty when it could not be computed
    QList<double> blocks;
    QList<SectionEntropy> sections;
    SuspiciousStrings suspicious;
    std::optional<SignatureTrust> trust;  // nothing when the pass was stopped
};

// Computes the values here and now, the digests (one pass per algorithm:
// SHA-256 for the Authenticode fingerprint and the signatures alike, the
// signatures' others beside it), the checksum, the strings and the entropy
// side by side on the pool. With `stop`, returns early (values incomplete)
// once it asks to; it is looked at for every string, block or few mebibytes
// of the digest.
ImageInsightValues compute_image_insights(const ImageInsightInputs& in, const StopToken& stop = {});

class ImageInsightsJob : public Job<ImageInsightValues> {
public:
    // Starts computing on the pool of `priority`; the job holds the inputs
    // until the values are done. Values that cannot be computed (no memory)
    // are shown as not computed.
    explicit ImageInsightsJob(ImageInsightInputs inputs, JobPriority priority = JobPriority::normal);
};

}  // namespace lumen
