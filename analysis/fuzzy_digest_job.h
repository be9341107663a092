// ssdeep and TLSH of a file image, computed on two threads of their own
// while the caller goes on. libfuzzy and libtlsh digest a stream strictly in
// order, at a fraction of the speed of MD5, so a load that waited for them
// would take many times longer; the job lets the load return and the values
// follow.
#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace lumen {

struct FuzzyDigests {
    QString ssdeep;
    QString tlsh;         // empty when the bytes are too few or too uniform for it
    uint64_t length = 0;  // bytes digested
};

class FuzzyDigestJob {
public:
    // Starts digesting `bytes` (shared, not copied; kept alive by the job).
    explicit FuzzyDigestJob(QByteArray bytes);
    // Stops the threads at the next piece boundary and waits for them.
    ~FuzzyDigestJob();
    FuzzyDigestJob(const FuzzyDigestJob&) = delete;
    FuzzyDigestJob& operator=(const FuzzyDigestJob&) = delete;

    bool ready() const;
    // Waits until both digests are done.
    FuzzyDigests result() const;

private:
    void run_ssdeep();
    void run_tlsh();

    const QByteArray bytes_;
    mutable std::mutex mutex_;
    mutable std::condition_variable done_;
    int finished_ = 0;
    bool stop_ = false;
    FuzzyDigests result_;
    std::vector<std::thread> threads_;
};

}  // namespace lumen
