#include "analysis/tlsh_digest.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "core/concurrency/parallel_for.h"

namespace lumen {
namespace {

// Pearson's permutation of 0..255 (Pearson 1990, "Fast hashing of
// variable-length text strings"), the table TLSH hashes its triplets with.
constexpr uint8_t kPearson[256] = {
    1,   87,  49,  12,  176, 178, 102, 166, 121, 193, 6,   84,  249, 230, 44,  163, 14,  197, 213, 181, 161, 85,
    218, 80,  64,  239, 24,  226, 236, 142, 38,  200, 110, 177, 104, 103, 141, 253, 255, 50,  77,  101, 81,  18,
    45,  96,  31,  222, 25,  107, 190, 70,  86,  237, 240, 34,  72,  242, 20,  214, 244, 227, 149, 235, 97,  234,
    57,  22,  60,  250, 82,  175, 208, 5,   127, 199, 111, 62,  135, 248, 174, 169, 211, 58,  66,  154, 106, 195,
    245, 171, 17,  187, 182, 179, 0,   243, 132, 56,  148, 75,  128, 133, 158, 100, 130, 126, 91,  13,  153, 246,
    216, 219, 119, 68,  223, 78,  83,  88,  201, 99,  122, 11,  92,  32,  136, 114, 52,  10,  138, 30,  48,  183,
    156, 35,  61,  26,  143, 74,  251, 94,  129, 162, 63,  152, 170, 7,   115, 167, 241, 206, 3,   150, 55,  59,
    151, 220, 90,  53,  23,  131, 125, 173, 15,  238, 79,  95,  89,  16,  105, 137, 225, 224, 217, 160, 37,  123,
    118, 73,  2,   157, 46,  116, 9,   145, 134, 228, 207, 212, 202, 215, 69,  229, 27,  188, 67,  124, 168, 252,
    42,  4,   29,  108, 21,  247, 19,  205, 39,  203, 233, 40,  186, 147, 198, 192, 155, 33,  164, 191, 98,  204,
    165, 180, 117, 76,  140, 36,  210, 172, 41,  54,  159, 8,   185, 232, 113, 196, 231, 47,  146, 120, 51,  65,
    28,  144, 254, 221, 93,  189, 194, 139, 112, 43,  71,  109, 184, 209};

// The salts are the table's values at 0, 2, 3, 5, 7, 11 and 13: the first
// step of the salted hash is done already.
constexpr uint8_t kChecksumSalt = 1;
constexpr uint8_t kSalts[6] = {49, 12, 178, 166, 84, 230};

// The first step of each salted hash for every newest byte, the six bucket
// salts in the low bytes and the checksum's in the top one: one load gives
// all seven.
struct FirstSteps {
    uint64_t of[256];
    constexpr FirstSteps() : of() {
        for (unsigned byte = 0; byte < 256; ++byte) {
            uint64_t packed = uint64_t(kPearson[kChecksumSalt ^ byte]) << 56;
            for (unsigned k = 0; k < 6; ++k) packed |= uint64_t(kPearson[kSalts[k] ^ byte]) << (8 * k);
            of[byte] = packed;
        }
    }
};
constexpr FirstSteps kFirst;

// Buckets are counted by the value before the hash's last table step:
// the table is a permutation, so bucket kPearson[v] counts exactly the
// windows counted under v. The last step is taken once per value when the
// digest is made (bucket_counts) rather than six times per window.
inline unsigned before_last(uint64_t packed, unsigned k, unsigned b, unsigned c) {
    return unsigned(kPearson[uint8_t(packed >> (8 * k)) ^ b]) ^ c;
}

// Counts the six triplets of the window b0 (newest) .. b4, three into
// `into` and three into `other`.
#define LUMEN_TLSH_COUNT(first, b1, b2, b3, b4, into, other) \
    do {                                                     \
        const unsigned r0_ = before_last(first, 0, b1, b2);   \
        const unsigned r1_ = before_last(first, 1, b1, b3);   \
        const unsigned r2_ = before_last(first, 2, b2, b3);   \
        const unsigned r3_ = before_last(first, 3, b2, b4);   \
        const unsigned r4_ = before_last(first, 4, b1, b4);   \
        const unsigned r5_ = before_last(first, 5, b3, b4);   \
        ++into[r0_];                                         \
        ++into[r1_];                                         \
        ++into[r2_];                                         \
        ++other[r3_];                                        \
        ++other[r4_];                                        \
        ++other[r5_];                                        \
    } while (0)

// One step of the checksum chain for the newest byte b0 after b1.
inline uint8_t chain_step(uint64_t first, unsigned b1, uint8_t checksum) {
    return kPearson[kPearson[uint8_t(first >> 56) ^ b1] ^ checksum];
}

// Counts the windows ending at data[from] .. data[to - 1] (from >= 4) and,
// with Chain, steps the checksum over them in the same loop: the chain is
// one dependent load per byte, which the counting's independent loads hide.
// The window is kept in registers (a store to a bucket could otherwise make
// the compiler read the bytes again), and even and odd positions, and the
// first and last three triplets, count into tables of their own: an
// increment that waits for the one before to the same bucket is rarer.
template <bool Chain>
void count_range(const uint8_t* data, size_t from, size_t to, uint32_t* buckets, uint8_t& checksum) {
    uint32_t part[4][256] = {};
    unsigned b1 = data[from - 1], b2 = data[from - 2], b3 = data[from - 3], b4 = data[from - 4];
    uint8_t c = checksum;
    size_t at = from;
    for (; at + 2 <= to; at += 2) {
        const unsigned b0 = data[at], next = data[at + 1];
        const uint64_t first0 = kFirst.of[b0], first1 = kFirst.of[next];
        LUMEN_TLSH_COUNT(first0, b1, b2, b3, b4, part[0], part[1]);
        LUMEN_TLSH_COUNT(first1, b0, b1, b2, b3, part[2], part[3]);
        if (Chain) c = chain_step(first1, b0, chain_step(first0, b1, c));
        b4 = b2;
        b3 = b1;
        b2 = b0;
        b1 = next;
    }
    if (at < to) {
        const uint64_t first = kFirst.of[data[at]];
        LUMEN_TLSH_COUNT(first, b1, b2, b3, b4, part[0], part[1]);
        if (Chain) c = chain_step(first, b1, c);
    }
    for (size_t b = 0; b < 256; ++b) buckets[b] += part[0][b] + part[1][b] + part[2][b] + part[3][b];
    checksum = c;
}
#undef LUMEN_TLSH_COUNT

// The checksum chain over the windows ending at data[from] .. data[to - 1]:
// only its last step waits for the step before.
uint8_t chain_range(const uint8_t* data, size_t from, size_t to, uint8_t checksum) {
    for (size_t at = from; at < to; ++at) checksum = chain_step(kFirst.of[data[at]], data[at - 1], checksum);
    return checksum;
}

// The buckets from the counts by value before the last step.
TlshDigest::Buckets bucket_counts(const TlshDigest::Buckets& before_last_step) {
    TlshDigest::Buckets buckets;
    for (size_t v = 0; v < buckets.size(); ++v) buckets[kPearson[v]] = before_last_step[v];
    return buckets;
}

// The length on TLSH's logarithmic scale: steps of 1.5x up to 656 bytes,
// 1.3x up to 3199, 1.1x above, as the published code computes it (the
// logarithm in single precision).
uint8_t length_code(uint32_t length) {
    const double log_length = double(std::log(float(length)));
    int code;
    if (length <= 656) code = int(std::floor(log_length / 0.4054651));
    else if (length <= 3199) code = int(std::floor(log_length / 0.26236426 - 8.72777));
    else code = int(std::floor(log_length / 0.095310180 - 62.5472));
    return uint8_t(code & 0xFF);
}

uint8_t swap_nibbles(uint8_t byte) { return uint8_t((byte >> 4) | (byte << 4)); }

std::string digest_text(const TlshDigest::Buckets& buckets, uint8_t checksum, uint64_t length) {
    constexpr uint64_t kMinimum = 256;
    if (length < kMinimum || length > UINT32_MAX) return {};
    std::array<uint32_t, 128> sorted;
    std::copy(buckets.begin(), buckets.begin() + 128, sorted.begin());
    std::sort(sorted.begin(), sorted.end());
    const uint32_t q1 = sorted[31], q2 = sorted[63], q3 = sorted[95];
    if (q3 == 0) return {};
    // More than half the buckets must be in use.
    if (std::count_if(buckets.begin(), buckets.begin() + 128, [](uint32_t k) { return k > 0; }) <= 64) return {};

    uint8_t code[32];
    for (int i = 0; i < 32; ++i) {
        unsigned h = 0;
        for (int j = 0; j < 4; ++j) {
            const uint32_t k = buckets[size_t(4 * i + j)];
            if (q3 < k) h += 3u << (j * 2);
            else if (q2 < k) h += 2u << (j * 2);
            else if (q1 < k) h += 1u << (j * 2);
        }
        code[i] = uint8_t(h);
    }
    // The ratios as the reference computes them: the product in 32 bits,
    // the quotient in single precision.
    const auto ratio = [q3](uint32_t q) { return unsigned(float(uint32_t(q * 100u)) / float(q3)) % 16; };

    uint8_t bytes[35];
    bytes[0] = swap_nibbles(checksum);
    bytes[1] = swap_nibbles(length_code(uint32_t(length)));
    bytes[2] = uint8_t(ratio(q1) << 4 | ratio(q2));
    for (int i = 0; i < 32; ++i) bytes[3 + i] = code[31 - i];

    static const char kHex[] = "0123456789ABCDEF";
    std::string text(70, '0');
    for (int i = 0; i < 35; ++i) {
        text[size_t(2 * i)] = kHex[bytes[i] >> 4];
        text[size_t(2 * i + 1)] = kHex[bytes[i] & 15];
    }
    return text;
}

}  // namespace

void TlshDigest::update(const uint8_t* data, size_t size) {
    if (size == 0) return;
    // The first windows reach back into the bytes of earlier pieces.
    uint8_t head[8];
    std::memcpy(head, window_, 4);
    const size_t head_count = std::min<size_t>(size, 4);
    std::memcpy(head + 4, data, head_count);
    // Windows ending in the stream's first four bytes do not exist.
    const size_t skipped = length_ < 4 ? std::min<size_t>(size_t(4 - length_), head_count) : 0;
    if (skipped < head_count) count_range<true>(head, 4 + skipped, 4 + head_count, buckets_.data(), checksum_);
    if (size > 4) count_range<true>(data, 4, size, buckets_.data(), checksum_);
    if (size >= 4) {
        std::memcpy(window_, data + size - 4, 4);
    } else {
        std::memmove(window_, window_ + size, 4 - size);
        std::memcpy(window_ + 4 - size, data, size);
    }
    length_ += size;
}

std::string TlshDigest::finish() const { return digest_text(bucket_counts(buckets_), checksum_, length_); }

namespace {

constexpr size_t kSmallestChunk = size_t(1) << 20;  // below this one thread counts

size_t chunk_for(size_t size, unsigned threads) { return std::max(kSmallestChunk, size / (size_t(std::max(1u, threads)) * 4)); }

// The buckets of the windows ending at data[4] .. data[size - 1] (size > 4),
// counted in chunks side by side; with `chain`, task 0 runs the checksum
// chain over everything beside them into `checksum`. Nothing when `stop`
// asks to stop.
std::optional<TlshDigest::Buckets> count_in_chunks(const uint8_t* data, size_t size, size_t chunk, unsigned threads,
                                                   bool chain, uint8_t& checksum, const StopToken& stop) {
    constexpr size_t kStopCheck = size_t(4) << 20;
    chunk = std::max({chunk, size_t(1), size / 4096 + 1});  // at most 4096 chunks of counts
    // Windows ending in the first four bytes do not exist, so counting and
    // chaining start at byte 4.
    const size_t chunks = (size - 4 + chunk - 1) / chunk;
    std::vector<TlshDigest::Buckets> counted(chunks);
    const size_t first = chain ? 0 : 1;
    bool stopped = false;
    parallel_for(chunks + 1 - first, threads, [&](size_t k) {
        const size_t task = k + first;
        if (task == 0) {
            for (size_t at = 4; at < size; at += kStopCheck) {
                if (stop.stop_requested()) {
                    stopped = true;
                    return;
                }
                checksum = chain_range(data, at, std::min(size, at + kStopCheck), checksum);
            }
            return;
        }
        if (stop.stop_requested()) return;
        const size_t from = 4 + (task - 1) * chunk;
        uint8_t unused = 0;
        count_range<false>(data, from, std::min(size, from + chunk), counted[task - 1].data(), unused);
    });
    if (stopped || stop.stop_requested()) return std::nullopt;
    TlshDigest::Buckets total{};
    for (const TlshDigest::Buckets& part : counted)
        for (size_t b = 0; b < total.size(); ++b) total[b] += part[b];
    return total;
}

}  // namespace

void TlshChecksum::update(const uint8_t* data, size_t size) {
    if (size == 0) return;
    // Windows end at the stream's fifth byte and later; the first one of a
    // piece reaches back to the byte fed last.
    const size_t start = length_ >= 4 ? 0 : size_t(4 - length_);
    if (start == 0) checksum_ = chain_step(kFirst.of[data[0]], last_, checksum_);
    const size_t from = std::max<size_t>(start, 1);
    if (from < size) checksum_ = chain_range(data, from, size, checksum_);
    last_ = data[size - 1];
    length_ += size;
}

std::string tlsh_of(const uint8_t* data, size_t size, unsigned threads, const StopToken& stop) {
    constexpr size_t kStopCheck = size_t(4) << 20;  // how often a sequential run looks at `stop`
    constexpr size_t kSmallest = kSmallestChunk;
    if (threads <= 1 || size < 2 * kSmallest) {
        TlshDigest digest;
        for (size_t at = 0; at < size; at += kStopCheck) {
            if (stop.stop_requested()) return {};
            digest.update(data + at, std::min(kStopCheck, size - at));
        }
        return digest.finish();
    }
    return tlsh_in_chunks(data, size, chunk_for(size, threads), threads, stop);
}

std::string tlsh_in_chunks(const uint8_t* data, size_t size, size_t chunk, unsigned threads, const StopToken& stop) {
    if (size <= 4) return digest_text({}, 0, size);
    uint8_t checksum = 0;
    const auto counts = count_in_chunks(data, size, chunk, threads, true, checksum, stop);
    return counts ? digest_text(bucket_counts(*counts), checksum, size) : std::string();
}

std::string tlsh_with_checksum(const uint8_t* data, size_t size, unsigned threads,
                               const std::function<uint8_t()>& checksum, const StopToken& stop) {
    if (size <= 4) return digest_text({}, checksum(), size);
    uint8_t unused = 0;
    const auto counts = count_in_chunks(data, size, chunk_for(size, threads), threads, false, unused, stop);
    return counts ? digest_text(bucket_counts(*counts), checksum(), size) : std::string();
}

}  // namespace lumen
