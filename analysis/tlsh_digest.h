// TLSH, the Trend Micro locality sensitive hash, in the form the ssdeep-era
// tools print: 128 buckets, a one-byte checksum, 70 hex digits (the "T1"
// prefix is the caller's). Our own code, equal digit for digit to libtlsh
// 3.4 (the tests and a fuzz target compare the two).
//
// The definition, as published with the algorithm:
//  - A window of 5 bytes slides over the input. At every position with at
//    least 5 bytes behind it, six triplets of the window (the newest byte
//    and two of the four before it) are hashed with Pearson's 8-bit hash,
//    each with its own salt, and the bucket each hash names is counted.
//  - The checksum is a Pearson hash of the two newest bytes and the
//    checksum so far, chained over every position.
//  - At the end the quartiles q1, q2, q3 of the first 128 buckets give each
//    bucket two bits (above q3: 3, above q2: 2, above q1: 1, else 0); the
//    header holds the checksum, the length on a logarithmic scale and the
//    ratios q1/q3 and q2/q3 (percent, mod 16).
//  - Fewer than 256 bytes, or q3 = 0 (too little variation), give no digest.
//
// Bucket counts add up over parts of the input, so a large buffer is counted
// in chunks side by side (each chunk's windows reach into the bytes before
// it); the checksum chain is the one sequential part, one table step per
// byte, and runs beside the chunks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/concurrency/stop_request.h"

namespace lumen {

// The digest state fed piece by piece, in order.
class TlshDigest {
public:
    void update(const uint8_t* data, size_t size);
    // 70 upper-case hex digits; empty when the input is shorter than 256
    // bytes, too uniform, or longer than the 32-bit length the format holds.
    std::string finish() const;
    uint64_t length() const { return length_; }

    using Buckets = std::array<uint32_t, 256>;

private:
    Buckets buckets_{};  // counted by the value before the hash's last table step
    uint8_t checksum_ = 0;
    uint8_t window_[4] = {};  // the last bytes fed, newest last
    uint64_t length_ = 0;
};

// The digest of a whole buffer, counted on up to `threads` threads (the
// caller's among them). Empty as finish() is, and when `stop` asks to stop.
std::string tlsh_of(const uint8_t* data, size_t size, unsigned threads = 1, const StopToken& stop = {});
// The same counted in chunks of `chunk` bytes whatever the size (tlsh_of
// picks chunks of a mebibyte or more), for tests of the chunk borders.
std::string tlsh_in_chunks(const uint8_t* data, size_t size, size_t chunk, unsigned threads, const StopToken& stop = {});

// The checksum chain alone, fed the stream piece by piece, in order: the one
// part of the digest that runs in order, which a caller can run while the
// bytes are being read.
class TlshChecksum {
public:
    void update(const uint8_t* data, size_t size);
    uint8_t value() const { return checksum_; }

private:
    uint8_t checksum_ = 0;
    uint8_t last_ = 0;  // the byte fed last
    uint64_t length_ = 0;
};

// tlsh_in_chunks with the checksum chain of the same bytes computed by the
// caller (a TlshChecksum fed all of them): `checksum` is called once the
// buckets are counted and may wait for it. Chunks as tlsh_of picks them.
std::string tlsh_with_checksum(const uint8_t* data, size_t size, unsigned threads,
                               const std::function<uint8_t()>& checksum, const StopToken& stop = {});

}  // namespace lumen
