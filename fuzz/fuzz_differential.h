// What the two differential targets share: the input made into the bytes
// to digest, and how they are cut. The first byte picks a chunk size for
// the chunked forms and a repeat count: the rest of the input is repeated
// that many times, each copy xored with its number, so that inputs reach
// the larger block sizes and many chunks, up to kMaxBytes in all: the
// coverage tracing of every byte's comparisons makes a digest some 3 MB/s
// here, and a 1 MiB seed repeated 226 times took 50 s a run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

struct DifferentialInput {
    std::vector<uint8_t> bytes;
    size_t chunk = 1;
    size_t split = 0;  // where the piece-by-piece form cuts
    unsigned threads = 1;
};

constexpr size_t kMaxBytes = size_t(1) << 20;

inline DifferentialInput differential_input(const uint8_t* data, size_t size) {
    DifferentialInput in;
    if (size == 0) return in;
    const uint8_t control = data[0];
    ++data;
    --size;
    size_t copies = 1 + (control >> 4) * (control >> 4);  // 1 .. 226
    if (size != 0 && copies > 1) copies = std::max<size_t>(1, std::min(copies, kMaxBytes / size));
    in.bytes.reserve(size * copies);
    for (size_t copy = 0; copy < copies; ++copy)
        for (size_t i = 0; i < size; ++i) in.bytes.push_back(uint8_t(data[i] ^ copy));
    static const size_t kChunks[8] = {1, 2, 5, 7, 64, 1000, 4099, 65536};
    in.chunk = kChunks[control & 7];
    in.threads = 1 + ((control >> 3) & 1) * 3;
    in.split = in.bytes.empty() ? 0 : (size_t(control) * 7919) % (in.bytes.size() + 1);
    return in;
}
