#include "analysis/image_insights_job.h"

#include <chrono>

#include "analysis/authenticode_digest.h"
#include "core/concurrency/background_work.h"
#include "core/concurrency/stop_request.h"

namespace lumen {
namespace {

QString image_digest(const ImageInsightInputs& in, const std::atomic<bool>* stop) {
    constexpr qsizetype kPiece = 8 << 20;
    AuthenticodeHasher hasher(in.authenticode_excluded);
    const auto* data = reinterpret_cast<const uint8_t*>(in.image.constData());
    for (qsizetype at = 0; at < in.image.size(); at += kPiece) {
        if (stop_requested(stop)) return QString();
        hasher.update(data + at, size_t(std::min(kPiece, in.image.size() - at)));
    }
    return hasher.finish();
}

}  // namespace

ImageInsightValues compute_image_insights(const ImageInsightInputs& in, const std::atomic<bool>* stop) {
    ImageInsightValues out;
    // The digest and the string groups run beside the entropy counts, on
    // threads as far in the background as the caller's.
    const bool background = is_background_thread();
    const auto as_caller = [background] {
        if (background) lower_thread_priority();
    };
    auto digest = std::async(std::launch::async | std::launch::deferred, [&] {
        as_caller();
        return image_digest(in, stop);
    });
    auto suspicious = std::async(std::launch::async | std::launch::deferred, [&] {
        as_caller();
        return find_suspicious_strings(in.strings, stop);
    });
    out.blocks = block_entropy(in.image, in.block_size, stop);
    out.sections = section_entropy(in.sections, stop);
    out.suspicious = suspicious.get();
    out.authenticode_sha256 = digest.get();
    return out;
}

ImageInsightsJob::ImageInsightsJob(ImageInsightInputs inputs) : stop_(std::make_shared<std::atomic<bool>>(false)) {
    auto promise = std::make_shared<std::promise<ImageInsightValues>>();
    values_ = promise->get_future().share();
    // The task holds what it needs, not the job, so that dropping the job never waits.
    auto held = std::make_shared<ImageInsightInputs>(std::move(inputs));
    run_in_background([held, promise, stop = stop_]() mutable {
        ImageInsightValues values;
        try {
            values = compute_image_insights(*held, stop.get());
        } catch (const std::exception&) {
            values = ImageInsightValues{};  // out of memory: shown as not computed
        }
        held.reset();  // the image is released as soon as it is not needed
        promise->set_value(std::move(values));
    });
}

ImageInsightsJob::~ImageInsightsJob() { *stop_ = true; }

bool ImageInsightsJob::ready() const { return values_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

ImageInsightValues ImageInsightsJob::result() const { return values_.get(); }

}  // namespace lumen
