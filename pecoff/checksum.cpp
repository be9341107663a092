#include "pecoff/checksum.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pecoff/pe_file.h"

namespace pecoff {

namespace {

// Sums the little-endian words of `words` (2 * count bytes): four words per
// 8-byte load, two per 32-bit lane, the lanes emptied before they can carry.
uint64_t sum_words(const uint8_t* words, uint64_t count) {
    uint64_t total = 0;
    uint64_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr uint64_t kLanes = 0x0000FFFF0000FFFFull;
    constexpr uint64_t kChunksPerFlush = 16384;  // each lane grows by at most 0x1FFFE per chunk
    while (count - i >= 4) {
        const uint64_t chunks = std::min<uint64_t>((count - i) / 4, kChunksPerFlush);
        uint64_t lanes = 0;
        for (uint64_t c = 0; c < chunks; ++c) {
            uint64_t v;
            std::memcpy(&v, words + 2 * (i + 4 * c), 8);
            lanes += (v & kLanes) + ((v >> 16) & kLanes);
        }
        total += (lanes & 0xFFFFFFFFu) + (lanes >> 32);
        i += 4 * chunks;
    }
#endif
    for (; i < count; ++i) total += uint32_t(words[2 * i]) | uint32_t(words[2 * i + 1]) << 8;
    return total;
}

}  // namespace

void ChecksumAccumulator::update(const uint8_t* data, uint64_t size) {
    uint64_t i = 0;
    while (i < size) {
        const bool in_field = position_ >= field_ && position_ - field_ < 4;
        if (in_field || pending_ >= 0) {
            // The CheckSum field's four bytes count as zero; a word split
            // between pieces is finished byte by byte.
            const uint8_t byte = in_field ? 0 : data[i];
            if (pending_ < 0) {
                pending_ = byte;
            } else {
                wide_ += uint32_t(byte) << 8 | uint32_t(pending_);
                pending_ = -1;
            }
            ++i;
            ++position_;
            continue;
        }
        // Whole words up to the field, or to the end of the piece.
        uint64_t run = size - i;
        if (field_ > position_) run = std::min(run, field_ - position_);
        const uint64_t words = run / 2;
        if (words == 0) {
            pending_ = data[i];
            ++i;
            ++position_;
            continue;
        }
        wide_ += sum_words(data + i, words);
        i += 2 * words;
        position_ += 2 * words;
    }
}

uint32_t ChecksumAccumulator::finish() const {
    const uint64_t total = wide_ + (pending_ >= 0 ? uint64_t(pending_) : 0);
    const uint32_t sum = total == 0 ? 0 : total % 0xFFFF == 0 ? 0xFFFF : uint32_t(total % 0xFFFF);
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
    return checksum_status(pe.optional_header().checksum, acc.finish());
}

ChecksumStatus checksum_status(uint32_t stored, uint32_t computed) {
    ChecksumStatus status;
    status.stored = stored;
    status.computed = computed;
    status.state = stored == 0 ? ChecksumStatus::State::not_set
                   : stored == computed ? ChecksumStatus::State::matches
                                        : ChecksumStatus::State::differs;
    return status;
}

}  // namespace pecoff
