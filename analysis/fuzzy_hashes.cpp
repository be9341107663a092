/*
 * Puts ssdeep and TLSH behind one interface, whichever implementation the build selects. The
 * hasher classes pass each piece to a State, whose definition depends on
 * LUMEN_FUZZY_FROM_LIBRARIES, so callers see no library types. The whole-buffer functions either
 * drive such a hasher in pieces or hand the buffer and thread count to our own digests. An empty
 * string stands for no digest throughout.
 */
#include "analysis/fuzzy_hashes.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "core/concurrency/stop_request.h"

#if defined(LUMEN_FUZZY_FROM_LIBRARIES)
#include <fuzzy.h>
#include <tlsh.h>
#else
#include "analysis/ssdeep_digest.h"
#include "analysis/tlsh_digest.h"
#endif

namespace lumen {

#if defined(LUMEN_FUZZY_FROM_LIBRARIES)

struct SsdeepHasher::State {
    State() : state(fuzzy_new()) {
        // A throw here skips the destructor, so fuzzy_free is not called for a state that was not
        // made. The digest job catches it and leaves its digest empty.
        if (!state) throw std::runtime_error("cannot start the ssdeep digest");
    }
    ~State() { fuzzy_free(state); }
    void update(const uint8_t* data, size_t size) {
        if (size > 0) fuzzy_update(state, data, size);
    }
    QString finish() {
        char result[FUZZY_MAX_RESULT] = {};
        if (fuzzy_digest(state, result, 0) != 0) return {};
        return QString::fromLatin1(result);
    }
    fuzzy_state* state;
};

struct TlshHasher::State {
    void update(const uint8_t* data, size_t size) {
        // The library takes lengths as unsigned int.
        while (size > 0) {
            // For 5 GiB the first piece is 4294967295 bytes and the second the remaining
            // 1073741825.
            const unsigned piece = unsigned(std::min<size_t>(size, UINT_MAX));
            tlsh.update(data, piece);
            data += piece;
            size -= piece;
        }
    }
    QString finish(uint64_t length) {
        // 255 bytes give an empty result here, 256 go on to final().
        if (length < kTlshMinimumLength) return {};
        tlsh.final();
        const char* hash = tlsh.getHash();
        // Without this test a stream with no digest would come out as a bare "T1".
        if (!hash || !*hash) return {};
        return QStringLiteral("T1") + QString::fromLatin1(hash);
    }
    Tlsh tlsh;
};

#else

struct SsdeepHasher::State {
    void update(const uint8_t* data, size_t size) { digest.update(data, size); }
    QString finish() { return QString::fromStdString(digest.finish()); }
    SsdeepDigest digest;
};

struct TlshHasher::State {
    void update(const uint8_t* data, size_t size) { digest.update(data, size); }
    // The length is unused but keeps the signature equal to the other State's, so
    // TlshHasher::finish() compiles against both.
    QString finish(uint64_t) {
        const std::string hash = digest.finish();
        return hash.empty() ? QString() : QStringLiteral("T1") + QString::fromStdString(hash);
    }
    TlshDigest digest;
};

#endif

SsdeepHasher::SsdeepHasher() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares it.
SsdeepHasher::~SsdeepHasher() = default;
void SsdeepHasher::update(const uint8_t* data, size_t size) { state_->update(data, size); }
QString SsdeepHasher::finish() { return state_->finish(); }

TlshHasher::TlshHasher() : state_(std::make_unique<State>()) {}
TlshHasher::~TlshHasher() = default;
void TlshHasher::update(const uint8_t* data, size_t size) {
    length_ += size;
    state_->update(data, size);
}
QString TlshHasher::finish() { return state_->finish(length_); }

namespace {

// Feeds a hasher piece by piece, looking at `stop` between pieces.
template <class Hasher>
QString in_pieces(const uint8_t* data, size_t size, const StopToken& stop) {
    constexpr size_t kPiece = size_t(4) << 20;
    Hasher hasher;
    // 10 MiB goes in as 4, 4 and 2 MiB, with a look at stop before each piece.
    for (size_t at = 0; at < size; at += kPiece) {
        if (stop.stop_requested()) return {};
        hasher.update(data + at, std::min(kPiece, size - at));
    }
    // Catches a stop that arrived during the last piece.
    return stop.stop_requested() ? QString() : hasher.finish();
}

}  // namespace

QString ssdeep_of_buffer(const uint8_t* data, size_t size, unsigned threads, const StopToken& stop) {
#if defined(LUMEN_FUZZY_FROM_LIBRARIES)
    (void)threads;
    return in_pieces<SsdeepHasher>(data, size, stop);
#else
    return QString::fromStdString(ssdeep_of(data, size, threads, stop));
#endif
}

QString tlsh_of_buffer(const uint8_t* data, size_t size, unsigned threads, const StopToken& stop,
                       const std::function<uint8_t()>& checksum) {
#if defined(LUMEN_FUZZY_FROM_LIBRARIES)
    (void)threads;
    (void)checksum;
    return in_pieces<TlshHasher>(data, size, stop);
#else
    // Returns before checksum is called, so a short buffer does not wait for the caller's chain.
    if (size < kTlshMinimumLength) return {};
    const std::string hash =
        checksum ? tlsh_with_checksum(data, size, threads, checksum, stop) : tlsh_of(data, size, threads, stop);
    return hash.empty() ? QString() : QStringLiteral("T1") + QString::fromStdString(hash);
#endif
}

}  // namespace lumen
