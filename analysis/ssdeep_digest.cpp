#include "analysis/ssdeep_digest.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/concurrency/parallel_for.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumen {
namespace {

constexpr int kLevels = SsdeepDigest::kLevels;
constexpr unsigned kLength = SsdeepDigest::kLength;
constexpr unsigned kHalf = kLength / 2;
constexpr uint8_t kHashStart = 0x28021967 & 63;  // the piece hash's start, low 6 bits
constexpr uint8_t kHashFactor = 0x01000193 & 63;
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline uint8_t piece_step(uint8_t h, uint8_t byte) { return uint8_t((h * kHashFactor ^ byte) & 63); }

uint8_t piece_hash(const uint8_t* data, size_t from, size_t to, uint8_t h = kHashStart) {
    for (size_t at = from; at < to; ++at) h = piece_step(h, data[at]);
    return h;
}

inline uint32_t block_size(int level) { return 3u << level; }

// The rolling hash over the last 7 bytes.
struct Roll {
    uint32_t h1 = 0, h2 = 0, h3 = 0;
    uint8_t window[7] = {};
    unsigned at = 0;

    void add(uint8_t byte) {
        h2 -= h1;
        h2 += 7u * byte;
        h1 += byte;
        h1 -= window[at];
        window[at] = byte;
        at = at == 6 ? 0 : at + 1;
        h3 = (h3 << 5) ^ byte;
    }
    uint32_t value() const { return h1 + h2 + h3; }
};

// The largest level whose block size `value` triggers, or -1.
inline int trigger_level(uint32_t value) {
    if (value % 3 != 2) return -1;  // also rules out 0xFFFFFFFF, which is 0 mod 3
    return std::min(__builtin_ctz(value + 1), kLevels - 1);
}

// The smallest level whose digest of 64 characters covers `length`.
int first_guess(uint64_t length) {
    int level = 0;
    while (level < kLevels - 1 && uint64_t(block_size(level)) * kLength < length) ++level;
    return level;
}

// Where one level triggers within a stretch of the input: how often, the
// first triggers (as many as a digest uses) and the last.
struct Triggers {
    uint64_t count = 0;
    uint64_t last = 0;
    unsigned kept = 0;
    uint64_t first[kLength];

    void add(uint64_t at) {
        if (kept < kLength) first[kept++] = at;
        ++count;
        last = at;
    }
    void append(const Triggers& later) {
        for (unsigned k = 0; k < later.kept && kept < kLength; ++k) first[kept++] = later.first[k];
        if (later.count) last = later.last;
        count += later.count;
    }
};

using LevelTriggers = std::array<Triggers, kLevels>;

// The rolling value at position `at` (its window the bytes up to and
// including data[at]) from the window itself: h1 + h2 is the sum of the
// bytes weighted 8 for the newest down to 2 for the oldest, and h3 holds
// each byte shifted left by 5 for every byte after it.
inline uint32_t roll_value_at(const uint8_t* data, size_t at) {
    uint32_t sums = 0, h3 = 0;
    for (size_t k = 0; k < 7 && k <= at; ++k) {
        const uint32_t byte = data[at - k];
        sums += (8 - uint32_t(k)) * byte;
        h3 ^= byte << (5 * k);
    }
    return sums + h3;
}

// Adds the triggers at `at` of the levels from `lowest` up whose block size
// the rolling value `value` triggers.
inline void add_triggers(uint32_t value, uint64_t at, int lowest, LevelTriggers& out) {
    const int top = trigger_level(value);
    for (int level = lowest; level <= top; ++level) out[size_t(level)].add(at);
}

#if defined(__SSE2__)
// Bit k set when the low 16 bits of the rolling value + 1 at position
// at + k have the bits of `mask` clear, for 8 positions (at >= 6): the low
// 16 bits of the value depend only on the low 16 bits of its terms.
inline unsigned candidates8(const uint8_t* data, size_t at, __m128i mask) {
    const __m128i zero = _mm_setzero_si128();
    const auto bytes = [&](size_t k) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + at - k)), zero);
    };
    const __m128i b0 = bytes(0), b1 = bytes(1), b2 = bytes(2), b3 = bytes(3);
    const __m128i b4 = bytes(4), b5 = bytes(5), b6 = bytes(6);
    // Weights 8 .. 2: the sum of the running sums, plus the sum of all.
    __m128i running = b0, weighted = b0;
    for (const __m128i& b : {b1, b2, b3, b4, b5, b6}) {
        running = _mm_add_epi16(running, b);
        weighted = _mm_add_epi16(weighted, running);
    }
    weighted = _mm_add_epi16(weighted, running);
    const __m128i h3 = _mm_xor_si128(_mm_xor_si128(b0, _mm_slli_epi16(b1, 5)),
                                     _mm_xor_si128(_mm_slli_epi16(b2, 10), _mm_slli_epi16(b3, 15)));
    const __m128i next = _mm_add_epi16(_mm_add_epi16(weighted, h3), _mm_set1_epi16(1));
    const __m128i clear = _mm_cmpeq_epi16(_mm_and_si128(next, mask), zero);
    // One bit per position: each lane packed to a byte.
    return unsigned(_mm_movemask_epi8(_mm_packs_epi16(clear, zero)));
}
#endif

// Finds the triggers of the levels from `lowest` up among positions
// [from, to). A trigger of level L or above has the low L bits of the
// rolling value + 1 clear, which rules out most positions at once; with
// SSE2 eight positions are ruled out together from their low 16 bits, and
// the rolling value is worked out from its window where one may trigger.
void find_triggers(const uint8_t* data, size_t from, size_t to, int lowest, LevelTriggers& out) {
    const uint32_t mask = (uint32_t(1) << lowest) - 1;
    size_t at = from;
#if defined(__SSE2__)
    // Below a few bits too many positions pass the test for it to pay.
    constexpr int kFewestBits = 4;
    if (lowest >= kFewestBits) {
        for (; at < to && at < 6; ++at) {
            const uint32_t value = roll_value_at(data, at);
            if (((value + 1) & mask) == 0) add_triggers(value, at, lowest, out);
        }
        const __m128i low_mask = _mm_set1_epi16(short(uint16_t(mask)));
        for (; at + 8 <= to; at += 8) {
            for (unsigned bits = candidates8(data, at, low_mask); bits; bits &= bits - 1) {
                const size_t p = at + unsigned(__builtin_ctz(bits));
                const uint32_t value = roll_value_at(data, p);
                if (((value + 1) & mask) == 0) add_triggers(value, p, lowest, out);
            }
        }
    }
#endif
    Roll roll;
    for (size_t p = at >= 7 ? at - 7 : 0; p < at; ++p) roll.add(data[p]);
    for (; at < to; ++at) {
        roll.add(data[at]);
        const uint32_t value = roll.value();
        if ((value + 1) & mask) continue;
        add_triggers(value, at, lowest, out);
    }
}

uint32_t roll_at_end(const uint8_t* data, size_t size) {
    Roll roll;
    for (size_t at = size >= 7 ? size - 7 : 0; at < size; ++at) roll.add(data[at]);
    return roll.value();
}

// A stretch of bytes [from, to) whose piece hash the digest needs.
struct Stretch {
    size_t from, to;
    uint8_t hash = 0;
};

constexpr size_t kLanes = 4;

// The piece hashes of `count` stretches, kLanes of them side by side: each
// step waits for the one before, so one chain alone leaves the core idle
// most of the time. Looks at `stop` every few mebibytes.
void hash_side_by_side(const uint8_t* data, Stretch* const* list, size_t count, const StopToken& stop) {
    constexpr size_t kStopCheck = size_t(4) << 20;
    struct Lane {
        Stretch* stretch = nullptr;
        size_t at = 0;
        uint8_t h = kHashStart;
    };
    std::array<Lane, kLanes> lanes;
    size_t next = 0;
    const auto refill = [&](Lane& lane) {
        lane.stretch = next < count ? list[next++] : nullptr;
        if (lane.stretch) lane = Lane{lane.stretch, lane.stretch->from, kHashStart};
    };
    for (Lane& lane : lanes) refill(lane);
    while (std::all_of(lanes.begin(), lanes.end(), [](const Lane& l) { return l.stretch; })) {
        if (stop.stop_requested()) return;
        size_t n = kStopCheck;
        for (const Lane& l : lanes) n = std::min(n, l.stretch->to - l.at);
        const uint8_t *p0 = data + lanes[0].at, *p1 = data + lanes[1].at, *p2 = data + lanes[2].at,
                      *p3 = data + lanes[3].at;
        uint8_t h0 = lanes[0].h, h1 = lanes[1].h, h2 = lanes[2].h, h3 = lanes[3].h;
        for (size_t i = 0; i < n; ++i) {
            h0 = piece_step(h0, p0[i]);
            h1 = piece_step(h1, p1[i]);
            h2 = piece_step(h2, p2[i]);
            h3 = piece_step(h3, p3[i]);
        }
        lanes[0].h = h0, lanes[1].h = h1, lanes[2].h = h2, lanes[3].h = h3;
        for (Lane& lane : lanes) {
            lane.at += n;
            if (lane.at < lane.stretch->to) continue;
            lane.stretch->hash = lane.h;
            refill(lane);
        }
    }
    // The last few, one after the other.
    for (Lane& lane : lanes) {
        if (!lane.stretch) continue;
        while (lane.at < lane.stretch->to && !stop.stop_requested()) {
            const size_t end = std::min(lane.stretch->to, lane.at + kStopCheck);
            lane.h = piece_hash(data, lane.at, end, lane.h);
            lane.at = end;
        }
        lane.stretch->hash = lane.h;
    }
}

}  // namespace

SsdeepDigest::SsdeepDigest() {
    levels_[0] = Level{kHashStart, kHashStart, 0, 0, {}};
}

void SsdeepDigest::drop_smallest() {
    // Once the digest can no longer be taken at the smallest tracked block
    // size, that size is not tracked any more.
    if (end_ - first_ < 2) return;
    if (uint64_t(block_size(first_)) * kLength >= length_) return;
    if (levels_[first_ + 1].count < kHalf) return;
    ++first_;
}

void SsdeepDigest::step(uint8_t byte) {
    h2_ -= h1_;
    h2_ += 7u * byte;
    h1_ += byte;
    h1_ -= window_[window_at_];
    window_[window_at_] = byte;
    window_at_ = window_at_ == 6 ? 0 : window_at_ + 1;
    h3_ = (h3_ << 5) ^ byte;
    const uint32_t value = h1_ + h2_ + h3_;

    for (int i = first_; i < end_; ++i) {
        levels_[i].h = piece_step(levels_[i].h, byte);
        levels_[i].half_h = piece_step(levels_[i].half_h, byte);
    }
    if (last_tracked_) last_h_ = piece_step(last_h_, byte);

    if (value % 3 != 2) return;
    for (int i = first_; i < end_; ++i) {
        if (value % block_size(i) != block_size(i) - 1) break;
        Level& level = levels_[i];
        if (level.count == 0) {
            // The first trigger of the largest tracked size: the next size
            // starts, from the same piece hash.
            if (end_ < kLevels) {
                levels_[end_] = Level{levels_[end_ - 1].h, levels_[end_ - 1].half_h, 0, 0, {}};
                ++end_;
            } else if (!last_tracked_) {
                last_tracked_ = true;
                last_h_ = levels_[end_ - 1].h;
            }
        }
        level.text[level.count] = kBase64[level.h];
        level.half_char = kBase64[level.half_h];
        if (level.count < kLength - 1) {
            level.text[++level.count] = 0;
            level.h = kHashStart;
            if (level.count < kHalf) {
                level.half_h = kHashStart;
                level.half_char = 0;
            }
        } else {
            drop_smallest();
        }
    }
}

void SsdeepDigest::update(const uint8_t* data, size_t size) {
    length_ += size;
    for (size_t at = 0; at < size; ++at) step(data[at]);
}

std::string SsdeepDigest::finish() const {
    int bi = first_guess(length_);
    if (bi >= end_) bi = end_ - 1;
    while (bi > first_ && levels_[bi].count < kHalf) --bi;
    const bool tail = h1_ + h2_ + h3_ != 0;

    std::string out = std::to_string(block_size(bi)) + ':';
    const Level& level = levels_[bi];
    out.append(level.text, level.count);
    if (tail) out += kBase64[level.h];
    else if (level.text[level.count]) out += level.text[level.count];
    out += ':';
    if (bi < end_ - 1) {
        const Level& next = levels_[bi + 1];
        out.append(next.text, std::min(next.count, kHalf - 1));
        if (tail) out += kBase64[next.half_h];
        else if (next.half_char) out += next.half_char;
    } else if (tail) {
        out += kBase64[bi == 0 ? level.h : last_h_];
    }
    return out;
}

std::string ssdeep_of(const uint8_t* data, size_t size, unsigned threads, const StopToken& stop) {
    constexpr size_t kSmallest = size_t(1) << 20;
    const size_t chunk = threads <= 1 ? size : std::max(kSmallest, size / (size_t(threads) * 4));
    return ssdeep_in_chunks(data, size, chunk, threads, stop);
}

std::string ssdeep_in_chunks(const uint8_t* data, size_t size, size_t chunk, unsigned threads, const StopToken& stop) {
    // Every level's triggers, found chunk by chunk side by side; a chunk's
    // record takes some 16 KiB, so there are never more than 4096.
    chunk = std::max({chunk, size_t(1), size / 4096 + 1});
    const size_t chunks = std::max<size_t>(1, (size + chunk - 1) / chunk);
    // The digest is taken at the first guess or a level or two below it, so
    // the search starts three levels below. Should that level have fewer
    // than 32 triggers, the digest could be taken further down: the search
    // is done again from level 0.
    const int guess = first_guess(size);
    LevelTriggers triggers;
    int lowest = std::max(0, guess - 3);
    for (;; lowest = 0) {
        std::vector<LevelTriggers> found(chunks);
        parallel_for(chunks, threads, [&](size_t k) {
            if (stop.stop_requested()) return;
            find_triggers(data, k * chunk, std::min(size, (k + 1) * chunk), lowest, found[k]);
        });
        if (stop.stop_requested()) return {};
        triggers = LevelTriggers{};
        for (const LevelTriggers& part : found)
            for (int level = lowest; level < kLevels; ++level) triggers[size_t(level)].append(part[size_t(level)]);
        if (lowest == 0 || triggers[size_t(lowest)].count >= kHalf) break;
    }

    // Level i + 1 is tracked once level i has triggered. Levels below the
    // lowest searched have at least as many triggers as it, 32 or more.
    int end = 1;
    while (end < kLevels && (end - 1 < lowest || triggers[size_t(end - 1)].count > 0)) ++end;
    const auto characters = [&](int level) { return unsigned(std::min<uint64_t>(triggers[size_t(level)].count, kLength - 1)); };
    int bi = std::min(first_guess(size), end - 1);
    while (bi > 0 && characters(bi) < kHalf) --bi;
    const bool tail = roll_at_end(data, size) != 0;

    // The stretches whose hashes make the characters: the pieces of level
    // bi and of the half digest of level bi + 1, each level's stretch after
    // its last reset up to its last trigger, and on to the end.
    std::vector<Stretch> stretches;
    const auto piece_from = [](const Triggers& t, unsigned k) { return k == 0 ? size_t(0) : size_t(t.first[k - 1]) + 1; };
    struct LevelPlan {
        size_t pieces = 0, first_piece = 0;
        size_t to_last = SIZE_MAX, to_end = SIZE_MAX;  // stretch indices
    };
    const auto plan = [&](int level, unsigned keep) {
        const Triggers& t = triggers[size_t(level)];
        LevelPlan p;
        p.first_piece = stretches.size();
        p.pieces = std::min<uint64_t>(t.count, keep);
        for (unsigned k = 0; k < p.pieces; ++k) stretches.push_back({piece_from(t, k), size_t(t.first[k]) + 1});
        const size_t reset = piece_from(t, unsigned(p.pieces));
        if (t.count > keep) {
            p.to_last = stretches.size();
            stretches.push_back({reset, size_t(t.last) + 1});
        }
        p.to_end = stretches.size();
        stretches.push_back({reset, size});
        return p;
    };
    const LevelPlan main_plan = plan(bi, kLength - 1);
    const bool has_next = bi < end - 1;
    const LevelPlan next_plan = has_next ? plan(bi + 1, kHalf - 1) : LevelPlan{};
    // The stretch up to the end repeats the one up to the last trigger: it
    // is hashed on from there.
    std::vector<Stretch*> to_hash;
    for (size_t k = 0; k < stretches.size(); ++k) {
        const bool continued = (k == main_plan.to_end && main_plan.to_last != SIZE_MAX) ||
                               (has_next && k == next_plan.to_end && next_plan.to_last != SIZE_MAX);
        if (!continued) to_hash.push_back(&stretches[k]);
    }
    // In groups, one per thread at most, each hashed side by side.
    const size_t per_group = std::max<size_t>(kLanes, (to_hash.size() + threads - 1) / std::max(1u, threads));
    const size_t groups = (to_hash.size() + per_group - 1) / per_group;
    parallel_for(groups, threads, [&](size_t g) {
        const size_t first = g * per_group;
        hash_side_by_side(data, to_hash.data() + first, std::min(per_group, to_hash.size() - first), stop);
    });
    if (stop.stop_requested()) return {};
    const auto finish_to_end = [&](const LevelPlan& p) {
        if (p.to_last == SIZE_MAX) return;
        Stretch& end_stretch = stretches[p.to_end];
        end_stretch.hash = piece_hash(data, stretches[p.to_last].to, size, stretches[p.to_last].hash);
    };
    finish_to_end(main_plan);
    if (has_next) finish_to_end(next_plan);

    std::string out = std::to_string(block_size(bi)) + ':';
    for (size_t k = 0; k < main_plan.pieces; ++k) out += kBase64[stretches[main_plan.first_piece + k].hash];
    if (tail) out += kBase64[stretches[main_plan.to_end].hash];
    else if (main_plan.to_last != SIZE_MAX) out += kBase64[stretches[main_plan.to_last].hash];
    out += ':';
    if (has_next) {
        for (size_t k = 0; k < next_plan.pieces; ++k) out += kBase64[stretches[next_plan.first_piece + k].hash];
        if (tail) out += kBase64[stretches[next_plan.to_end].hash];
        else if (next_plan.to_last != SIZE_MAX) out += kBase64[stretches[next_plan.to_last].hash];
    } else if (tail) {
        // Only block size 3 can be the largest tracked one here (or the
        // 31st, for inputs past 100 GB, whose hash runs over everything).
        out += kBase64[bi == 0 ? stretches[main_plan.to_end].hash : piece_hash(data, 0, size)];
    }
    return out;
}

}  // namespace lumen
