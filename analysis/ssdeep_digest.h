// ssdeep, the context-triggered piecewise hash, as the ssdeep tool prints
// it ("blocksize:hash:hash", no sequences eliminated). Our own code, equal
// character for character to libfuzzy 2.14 (the tests and a fuzz target
// compare the two).
//
// The definition, as published with the algorithm (Kornblum 2006, after
// spamsum):
//  - A rolling hash over the last 7 bytes: h1 their sum, h2 their sum
//    weighted 7 for the newest down to 1 for the oldest, h3 shifted left 5
//    and xored with each new byte; its value is h1 + h2 + h3 (32 bits).
//  - For each block size b = 3 * 2^i (i = 0 .. 30) a position triggers when
//    the rolling value is b - 1 modulo b. The bytes up to a trigger form a
//    piece; its FNV-style hash (h = h * 0x01000193 ^ byte, starting at
//    0x28021967) gives one base64 character, its low 6 bits.
//  - A block size's digest holds at most 64 characters: after the 63rd the
//    last piece runs to the end. The half digest keeps 31 and its last piece
//    runs from the 31st trigger. Block size i + 1 is tracked only once
//    block size i has had a trigger.
//  - The digest is taken at the smallest block size b with 64 * b >= the
//    length (or the largest tracked), stepped down while its digest has
//    fewer than 32 characters: "b:" its digest with the hash of the bytes
//    after its last piece when the rolling value at the end is not 0, then
//    ":" and the half digest of block size 2b in the same way.
//
// Only the low 6 bits of a piece hash are used, and they depend only on the
// low 6 bits before, so a piece hash here is 6 bits wide. Triggers depend
// only on the 7-byte window, so a large buffer is searched for them in
// chunks side by side, and the pieces of the two block sizes the digest
// shows are hashed side by side once they are known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/concurrency/stop_request.h"

namespace lumen {

// The digest state fed piece by piece, in order, as the reference does.
class SsdeepDigest {
public:
    SsdeepDigest();
    void update(const uint8_t* data, size_t size);
    std::string finish() const;

    static constexpr int kLevels = 31;
    static constexpr unsigned kLength = 64;  // characters of a digest

private:
    struct Level {
        uint8_t h;
        uint8_t half_h;
        char half_char;
        unsigned count;  // characters in `text`
        char text[kLength];
    };
    void step(uint8_t byte);
    void drop_smallest();

    Level levels_[kLevels];
    int first_ = 0;  // levels [first_, end_) are tracked
    int end_ = 1;
    bool last_tracked_ = false;  // the hash beyond the largest block size
    uint8_t last_h_ = 0;
    uint64_t length_ = 0;
    uint32_t h1_ = 0, h2_ = 0, h3_ = 0;
    uint8_t window_[7] = {};
    unsigned window_at_ = 0;
};

// The digest of a whole buffer, searched and hashed on up to `threads`
// threads (the caller's among them). Empty when `stop` asks to stop.
std::string ssdeep_of(const uint8_t* data, size_t size, unsigned threads = 1, const StopToken& stop = {});
// The same searched in chunks of `chunk` bytes whatever the size (ssdeep_of
// picks chunks of a mebibyte or more), for tests of the chunk borders.
std::string ssdeep_in_chunks(const uint8_t* data, size_t size, size_t chunk, unsigned threads,
                             const StopToken& stop = {});

}  // namespace lumen
