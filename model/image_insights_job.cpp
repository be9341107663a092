#include "model/image_insights_job.h"

#include <condition_variable>
#include <future>
#include <mutex>

#include "model/authenticode_digest.h"
#include "model/background_work.h"
#include "model/stop_request.h"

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

struct ImageInsightsJob::State {
    ImageInsightInputs inputs;
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;
    mutable std::condition_variable done_changed;
    bool done = false;
    ImageInsightValues values;
};

ImageInsightsJob::ImageInsightsJob(ImageInsightInputs inputs) : state_(std::make_shared<State>()) {
    state_->inputs = std::move(inputs);
    // The task holds the state, not the job, so that dropping the job never waits.
    run_in_background([state = state_] {
        ImageInsightValues values;
        try {
            values = compute_image_insights(state->inputs, &state->stop);
        } catch (const std::exception&) {
            values = ImageInsightValues{};  // out of memory: shown as not computed
        }
        state->inputs = ImageInsightInputs{};  // the image is released as soon as it is not needed
        std::lock_guard<std::mutex> lock(state->mutex);
        state->values = std::move(values);
        state->done = true;
        state->done_changed.notify_all();
    });
}

ImageInsightsJob::~ImageInsightsJob() { state_->stop = true; }

bool ImageInsightsJob::ready() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->done;
}

ImageInsightValues ImageInsightsJob::result() const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->done_changed.wait(lock, [this] { return state_->done; });
    return state_->values;
}

}  // namespace lumen
