// Similarity digests of a byte stream: ssdeep (libfuzzy) and TLSH (libtlsh).
// Each is fed the stream in order, piece by piece, and finished once.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

struct fuzzy_state;
class Tlsh;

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
    struct Free {
        void operator()(fuzzy_state* state) const;
    };
    std::unique_ptr<fuzzy_state, Free> state_;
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
    std::unique_ptr<Tlsh> tlsh_;
    uint64_t length_ = 0;
};

}  // namespace lumen
