/*
 * Computes the slow insights of an image in one call, and wraps that call as a background job. The
 * work is cut into numbered parts that parallel_for may run at the same time: entropy, strings,
 * checksum and one digest per algorithm. Each part writes only its own results, so they share no
 * lock. When all have ended, the digests and the checksum together settle the signature trust,
 * unless a stop was asked for.
 */
#include "analysis/image_insights_job.h"

#include <algorithm>

#include "core/concurrency/parallel_for.h"
#include "signatures/image_digest.h"

namespace lumen {
namespace {

// 8 MiB. The stop token is read between pieces, so this bounds how much is still hashed or summed
// after a stop.
constexpr qsizetype kPiece = 8 << 20;

// The Authenticode image digest with `algorithm`; empty once `stop` asks.
std::string image_digest(const ImageInsightInputs& in, const std::string& algorithm, const StopToken& stop) {
    std::vector<pecoff::FileRange> excluded;
    for (const ByteRange& r : in.authenticode_excluded) excluded.push_back({r.offset, r.size});
    signatures::ImageDigester digester({algorithm}, std::move(excluded));
    const auto* data = reinterpret_cast<const uint8_t*>(in.image.constData());
    for (qsizetype at = 0; at < in.image.size(); at += kPiece) {
        if (stop.stop_requested()) return {};
        // The last piece is whatever remains: 20 MiB goes in as 8, 8 and 4.
        digester.update(data + at, size_t(std::min(kPiece, in.image.size() - at)));
    }
    const signatures::ImageDigests digests = digester.finish();
    const auto it = digests.find(algorithm);
    return it == digests.end() ? std::string() : it->second;
}

// An empty optional means stopped, which keeps it apart from a checksum that is really 0.
std::optional<uint32_t> image_checksum(const ImageInsightInputs& in, const StopToken& stop) {
    pecoff::ChecksumAccumulator checksum(in.trust.checksum_field);
    const auto* data = reinterpret_cast<const uint8_t*>(in.image.constData());
    for (qsizetype at = 0; at < in.image.size(); at += kPiece) {
        if (stop.stop_requested()) return std::nullopt;
        checksum.update(data + at, uint64_t(std::min(kPiece, in.image.size() - at)));
    }
    return checksum.finish();
}

}  // namespace

ImageInsightValues compute_image_insights(const ImageInsightInputs& in, const StopToken& stop) {
    ImageInsightValues out;
    // SHA-256 first, then each other algorithm the signatures need, once.
    std::vector<std::string> algorithms{"SHA-256"};
    // Skipping repeats saves a whole pass over the image for each, and appending keeps SHA-256 at
    // index 0, where digests.front() expects it.
    for (const std::string& a : in.trust.algorithms)
        if (std::find(algorithms.begin(), algorithms.end(), a) == algorithms.end()) algorithms.push_back(a);
    // Sized before the parts start, so each can fill its own element without the vector moving.
    std::vector<std::string> digests(algorithms.size());
    std::optional<uint32_t> checksum;
    // The digests, the checksum and the string groups run beside the entropy
    // counts, on helpers as far in the background as the caller; for a small
    // image all of them run here.
    constexpr size_t kFixedParts = 3;
    const size_t parts = kFixedParts + algorithms.size();
    parallel_for(parts, workers_for(uint64_t(in.image.size())) > 1 ? unsigned(parts) : 1u, [&](size_t part) {
        switch (part) {
        case 0:
            out.blocks = block_entropy(in.image, in.block_size, stop);
            out.sections = section_entropy(in.sections, stop);
            break;
        case 1:
            out.suspicious = find_suspicious_strings(in.strings, stop, in.version_and_manifest);
            break;
        case 2:
            checksum = image_checksum(in, stop);
            break;
        default:
            // With two algorithms there are five parts, and parts 3 and 4 fill digests[0] and
            // digests[1].
            digests[part - kFixedParts] = image_digest(in, algorithms[part - kFixedParts], stop);
            break;
        }
    });
    out.authenticode_sha256 = QString::fromStdString(digests.front());
    // After a stop, digests or the checksum may be missing, so `trust` is left unset rather than
    // settled on half the data.
    if (stop.stop_requested()) return out;
    signatures::ImageDigests by_algorithm;
    // An algorithm without a digest is left out of the map, so it reads as absent and not as an
    // empty digest.
    for (size_t i = 0; i < algorithms.size(); ++i)
        if (!digests[i].empty()) by_algorithm[algorithms[i]] = digests[i];
    out.trust = settle_signature_trust(in.trust, by_algorithm, checksum);
    return out;
}

// The closure owns the inputs, so they last as long as the job needs them. A standard exception
// ends as default values, with `trust` unset as after a stop.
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
