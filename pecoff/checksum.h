// The PE image checksum (OptionalHeader CheckSum) as the Windows image-help
// routine computes it: the file summed as little-endian 16-bit words with the
// carry folded back in after every word, the CheckSum field counted as zero,
// an odd last byte summed as a word of its own, then the file's length added.
// A stored value of zero means the checksum is not set.
#pragma once

#include <cstdint>
#include <optional>

namespace pecoff {

class PEFile;

// Feeds the file in order from offset 0, in pieces of any size.
class ChecksumAccumulator {
public:
    // `checksum_offset`: file offset of the 4-byte CheckSum field.
    explicit ChecksumAccumulator(uint64_t checksum_offset) : field_(checksum_offset) {}
    void update(const uint8_t* data, uint64_t size);
    // The checksum of the bytes fed so far.
    uint32_t finish() const;

private:
    void update_byte(uint8_t value);

    uint64_t field_;
    uint64_t position_ = 0;
    uint32_t sum_ = 0;      // folded to 16 bits after every word
    int pending_ = -1;      // the low byte of a word split between pieces
};

uint32_t compute_checksum(const uint8_t* data, uint64_t size, uint64_t checksum_offset);

// File offset of the CheckSum field of `pe`'s optional header.
uint64_t checksum_field_offset(const PEFile& pe);

struct ChecksumStatus {
    enum class State { not_set, matches, differs };
    uint32_t stored = 0;
    uint32_t computed = 0;
    State state = State::not_set;
};

// The stored checksum of `pe` against the one computed over its file (read
// through the open PEFile); nothing when the file cannot be read.
std::optional<ChecksumStatus> check_checksum(const PEFile& pe);

}  // namespace pecoff
