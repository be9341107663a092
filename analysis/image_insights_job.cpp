#include "analysis/image_insights_job.h"

#include "analysis/authenticode_digest.h"
#include "core/concurrency/parallel_for.h"

namespace lumen {
namespace {

QString image_digest(const ImageInsightInputs& in, const StopToken& stop) {
    constexpr qsizetype kPiece = 8 << 20;
    AuthenticodeHasher hasher(in.authenticode_excluded);
    const auto* data = reinterpret_cast<const uint8_t*>(in.image.constData());
    for (qsizetype at = 0; at < in.image.size(); at += kPiece) {
        if (stop.stop_requested()) return QString();
        hasher.update(data + at, size_t(std::min(kPiece, in.image.size() - at)));
    }
    return hasher.finish();
}

}  // namespace

ImageInsightValues compute_image_insights(const ImageInsightInputs& in, const StopToken& stop) {
    ImageInsightValues out;
    // The digest and the string groups run beside the entropy counts, on
    // helpers as far in the background as the caller; for a small image all
    // three run here.
    parallel_for(3, workers_for(uint64_t(in.image.size())) > 1 ? 3 : 1, [&](size_t part) {
        switch (part) {
        case 0:
            out.blocks = block_entropy(in.image, in.block_size, stop);
            out.sections = section_entropy(in.sections, stop);
            break;
        case 1:
            out.authenticode_sha256 = image_digest(in, stop);
            break;
        default:
            out.suspicious = find_suspicious_strings(in.strings, stop);
            break;
        }
    });
    return out;
}

ImageInsightsJob::ImageInsightsJob(ImageInsightInputs inputs, JobPriority priority)
    : Job<ImageInsightValues>(
          [inputs = std::move(inputs)](const StopToken& stop) {
              try {
                  return compute_image_insights(inputs, stop);
              } catch (const std::exception&) {
                  return ImageInsightValues{};  // out of memory: shown as not computed
              }
          },
          priority) {}

}  // namespace lumen
