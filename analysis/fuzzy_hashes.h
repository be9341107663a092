// Similarity digests of a byte stream: ssdeep and TLSH. Each is fed the
// stream in order, piece by piece, and finished once. They are our own
// (analysis/ssdeep_digest.h, analysis/tlsh_digest.h), equal to libfuzzy's
// and libtlsh's; a build with LUMEN_FUZZY_FROM_LIBRARIES takes the
// libraries' instead.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace lumen {

class SsdeepHasher {
public:
    SsdeepHasher();
    ~SsdeepHasher();
    SsdeepHasher(const SsdeepHasher&) = delete;
    SsdeepHasher& operator=(const SsdeepHasher&) = delete;

    void update(const uint8_t* data, size_t size);
    // "blocksize:hash:hash", as the ssdeep tool prints it; empty on failure.
    QString finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Fewest bytes TLSH is defined for.
constexpr uint64_t kTlshMinimumLength = 256;

class TlshHasher {
public:
    TlshHasher();
    ~TlshHasher();
    TlshHasher(const TlshHasher&) = delete;
    TlshHasher& operator=(const TlshHasher&) = delete;

    void update(const uint8_t* data, size_t size);
    // The digest in the current format: "T1" and 70 upper-case hex digits.
    // Empty when the stream is shorter than kTlshMinimumLength or too uniform
    // to give a digest.
    QString finish();
    uint64_t length() const { return length_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    uint64_t length_ = 0;
};

// Both digests of a whole buffer at once, each on up to `threads` threads
// when the build uses our own (the libraries' run in order, on one).
// Empty when `stop` asks to stop.
class StopToken;
QString ssdeep_of_buffer(const uint8_t* data, size_t size, unsigned threads, const StopToken& stop);
// With `checksum`, TLSH's checksum chain over the same bytes comes from the
// caller, who ran it already or runs it meanwhile (it may wait for it).
QString tlsh_of_buffer(const uint8_t* data, size_t size, unsigned threads, const StopToken& stop,
                       const std::function<uint8_t()>& checksum = {});

}  // namespace lumen
