#include "pecoff/checksum.h"

#include <algorithm>
#include <vector>

#include "pecoff/pe_file.h"

namespace pecoff {

namespace {
inline uint32_t fold(uint32_t sum) { return (sum & 0xFFFF) + (sum >> 16); }
}  // namespace

void ChecksumAccumulator::update(const uint8_t* data, uint64_t size) {
    for (uint64_t i = 0; i < size; ++i, ++position_) {
        // The CheckSum field's four bytes count as zero.
        const uint8_t byte = position_ >= field_ && position_ - field_ < 4 ? 0 : data[i];
        if (pending_ < 0) {
            pending_ = byte;
        } else {
            sum_ = fold(sum_ + (uint32_t(byte) << 8 | uint32_t(pending_)));
            pending_ = -1;
        }
    }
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
