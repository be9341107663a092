#include "analysis/fuzzy_digest_job.h"

#include <algorithm>
#include <stdexcept>

#include "core/concurrency/background_work.h"
#include "analysis/fuzzy_hashes.h"

namespace lumen {
namespace {

constexpr qsizetype kPiece = 64 << 10;  // how often a thread looks for a stop

}  // namespace

FuzzyDigestJob::FuzzyDigestJob(QByteArray bytes) : bytes_(std::move(bytes)) {
    result_.length = uint64_t(bytes_.size());
    for (auto run : {&FuzzyDigestJob::run_ssdeep, &FuzzyDigestJob::run_tlsh}) {
        try {
            threads_.emplace_back([this, run] {
                lower_thread_priority();
                (this->*run)();
            });
        } catch (...) {
            (this->*run)();  // no thread to be had: digest here and now
        }
    }
}

FuzzyDigestJob::~FuzzyDigestJob() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    for (std::thread& t : threads_) t.join();
}

bool FuzzyDigestJob::ready() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_ == 2;
}

FuzzyDigests FuzzyDigestJob::result() const {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return finished_ == 2; });
    return result_;
}

// Feeds the bytes piece by piece to `update`; false when told to stop.
template <class Update>
static bool feed(const QByteArray& bytes, std::mutex& mutex, const bool& stop, Update update) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    for (qsizetype at = 0; at < bytes.size(); at += kPiece) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stop) return false;
        }
        update(data + at, size_t(std::min(kPiece, bytes.size() - at)));
    }
    return true;
}

// Runs one digest over the bytes and stores it; a digest that cannot be
// made (no memory for its state) stays empty.
template <class Hasher>
static void digest_into(const QByteArray& bytes, std::mutex& mutex, const bool& stop, QString& out, int& finished,
                        std::condition_variable& done) {
    QString digest;
    try {
        Hasher hasher;
        if (!feed(bytes, mutex, stop, [&](const uint8_t* p, size_t n) { hasher.update(p, n); })) return;
        digest = hasher.finish();
    } catch (const std::exception&) {
    }
    std::lock_guard<std::mutex> lock(mutex);
    out = digest;
    ++finished;
    done.notify_all();
}

void FuzzyDigestJob::run_ssdeep() {
    digest_into<SsdeepHasher>(bytes_, mutex_, stop_, result_.ssdeep, finished_, done_);
}

void FuzzyDigestJob::run_tlsh() { digest_into<TlshHasher>(bytes_, mutex_, stop_, result_.tlsh, finished_, done_); }

}  // namespace lumen
