#include "pecoff/checksum.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pecoff/pe_file.h"

namespace pecoff {

namespace {
inline uint32_t fold(uint32_t sum) { return (sum & 0xFFFF) + (sum >> 16); }

// Words summed without folding in between: a one's complement sum folded
// once at the end is the sum folded after every word, as both are the same
// value modulo 0xFFFF and neither is zero unless every word is. A 64-bit
// total cannot overflow from 2^47 words, far more than any file holds.
uint64_t sum_words(const uint8_t* data, uint64_t words) {
    uint64_t total = 0;
    uint64_t w = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Four words per 8-byte load, two in each 32-bit half of `lanes`; a half
    // gains at most 0x1FFFE a load, so 16384 loads never carry out of it.
    constexpr uint64_t kLow = 0x0000FFFF0000FFFFull;
    constexpr uint64_t kLoadsPerBlock = 16384;
    while (words - w >= 4) {
        const uint64_t loads = std::min<uint64_t>((words - w) / 4, kLoadsPerBlock);
        uint64_t lanes = 0;
        for (uint64_t k = 0; k < loads; ++k) {
            uint64_t v;
            std::memcpy(&v, data + 2 * w + 8 * k, 8);
            lanes += (v & kLow) + ((v >> 16) & kLow);
        }
        total += (lanes & 0xFFFFFFFFu) + (lanes >> 32);
        w += 4 * loads;
    }
#endif
    for (; w < words; ++w) total += uint32_t(data[2 * w]) | uint32_t(data[2 * w + 1]) << 8;
    return total;
}

uint32_t fold_wide(uint64_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint32_t(sum);
}

}  // namespace

void ChecksumAccumulator::update(const uint8_t* data, uint64_t size) {
    uint64_t i = 0;
    while (i < size) {
        // Whole words away from the CheckSum field go the quick way.
        if (pending_ < 0) {
            uint64_t run = size - i;
            if (position_ < field_ + 4 && position_ + run > field_) run = position_ < field_ ? field_ - position_ : 0;
            const uint64_t words = run / 2;
            if (words > 0) {
                sum_ = fold_wide(uint64_t(sum_) + sum_words(data + i, words));
                i += 2 * words;
                position_ += 2 * words;
                continue;
            }
        }
        update_byte(data[i]);
        ++i;
    }
}

void ChecksumAccumulator::update_byte(uint8_t value) {
    // The CheckSum field's four bytes count as zero.
    const uint8_t byte = position_ >= field_ && position_ - field_ < 4 ? 0 : value;
    if (pending_ < 0) {
        pending_ = byte;
    } else {
        sum_ = fold(sum_ + (uint32_t(byte) << 8 | uint32_t(pending_)));
        pending_ = -1;
    }
    ++position_;
}

uint32_t ChecksumAccumulator::finish() const {
    uint32_t sum = sum_;
    if (pending_ >= 0) sum = fold(sum + uint32_t(pending_));
    sum = fold(sum);
    return sum + uint32_t(position_);
}

uint32_t compute_checksum(const uint8_t* data, uint64_t size, uint64_t checksum_offset) {
    ChecksumAccumulator acc(checksum_offset);
    acc.update(data, size);
    return acc.finish();
}

uint64_t checksum_field_offset(const PEFile& pe) {
    // Signature, COFF header, then CheckSum at offset 64 of the optional
    // header, in PE32 and PE32+ alike.
    return uint64_t(pe.dos_header().e_lfanew) + 4 + 20 + 64;
}

std::optional<ChecksumStatus> check_checksum(const PEFile& pe) {
    ChecksumAccumulator acc(checksum_field_offset(pe));
    std::vector<uint8_t> block(size_t(std::min<uint64_t>(pe.file_size(), 1 << 20)));
    uint64_t at = 0;
    while (at < pe.file_size()) {
        const auto got = pe.read_into(at, std::min<uint64_t>(block.size(), pe.file_size() - at), block.data());
        if (!got || *got == 0) return std::nullopt;
        acc.update(block.data(), *got);
        at += *got;
    }
    ChecksumStatus status;
    status.stored = pe.optional_header().checksum;
    status.computed = acc.finish();
    status.state = status.stored == 0                 ? ChecksumStatus::State::not_set
                   : status.stored == status.computed ? ChecksumStatus::State::matches
                                                      : ChecksumStatus::State::differs;
    return status;
}

}  // namespace pecoff
