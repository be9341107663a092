#include "pecoff/image_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pecoff::detail {

std::string hex(uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(value));
    return buffer;
}

namespace {

std::optional<Span> in_section(const SectionHeader& s, uint64_t file_size, uint64_t rva) {
    if (rva < s.virtual_address || rva - s.virtual_address >= s.size_of_raw_data) return std::nullopt;
    const uint64_t delta = rva - s.virtual_address;
    Span span;
    span.offset = uint64_t(s.pointer_to_raw_data) + delta;
    if (span.offset < file_size)
        span.available = std::min<uint64_t>(s.size_of_raw_data - delta, file_size - span.offset);
    return span;
}

}  // namespace

std::optional<Span> map_rva(const std::vector<SectionHeader>& sections, uint64_t header_extent,
                            uint64_t file_size, uint64_t rva) {
    for (const SectionHeader& s : sections)
        if (auto span = in_section(s, file_size, rva)) return span->available ? span : std::nullopt;
    if (rva < std::min(header_extent, file_size)) return Span{rva, std::min(header_extent, file_size) - rva};
    return std::nullopt;
}

ImageView::ImageView(const FileHandle& file, const std::vector<SectionHeader>& sections, uint64_t header_extent,
                     uint64_t budget)
    : file_(file), sections_(sections), header_extent_(std::min(header_extent, file.size())), budget_(budget) {
    // Without overlapping sections the first match in table order is the only
    // match, so remembering the last section hit cannot change a result.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const SectionHeader& s : sections)
        if (s.size_of_raw_data) ranges.emplace_back(s.virtual_address, uint64_t(s.virtual_address) + s.size_of_raw_data);
    std::sort(ranges.begin(), ranges.end());
    sections_overlap_ = false;
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].second) sections_overlap_ = true;
}

std::optional<Span> ImageView::map(uint64_t rva) const {
    if (!sections_overlap_ && last_section_ < sections_.size())
        if (auto span = in_section(sections_[last_section_], file_.size(), rva))
            return span->available ? span : std::nullopt;
    for (size_t i = 0; i < sections_.size(); ++i) {
        if (auto span = in_section(sections_[i], file_.size(), rva)) {
            last_section_ = i;
            return span->available ? span : std::nullopt;
        }
    }
    if (rva < header_extent_) return Span{rva, header_extent_ - rva};
    return std::nullopt;
}

bool ImageView::read(uint64_t offset, uint64_t size, uint8_t* out) const {
    if (offset > file_.size() || size > file_.size() - offset) return false;
    if (size == 0) return true;
    const uint64_t start = offset / kBlock * kBlock;
    if (offset + size <= start + kBlock) {
        if (block_offset_ != start) {
            block_.resize(kBlock);
            const auto n = file_.read(start, kBlock, block_.data());
            if (!n) {
                block_offset_ = UINT64_MAX;
                return false;
            }
            block_offset_ = start;
            block_size_ = *n;
        }
        if (offset + size > start + block_size_) return false;
        std::memcpy(out, block_.data() + (offset - start), size);
        return true;
    }
    const auto n = file_.read(offset, size, out);
    return n && *n == size;
}

bool ImageView::read_rva(uint64_t rva, uint64_t size, uint8_t* out) const {
    const auto span = map(rva);
    return span && span->available >= size && read(span->offset, size, out);
}

std::optional<uint16_t> ImageView::u16_rva(uint64_t rva) const {
    uint8_t b[2];
    if (!read_rva(rva, 2, b)) return std::nullopt;
    return le16(b);
}

std::optional<uint32_t> ImageView::u32_rva(uint64_t rva) const {
    uint8_t b[4];
    if (!read_rva(rva, 4, b)) return std::nullopt;
    return le32(b);
}

std::optional<std::string> ImageView::cstring_rva(uint64_t rva, uint32_t max_length) const {
    const auto span = map(rva);
    if (!span) return std::nullopt;
    const uint64_t limit = std::min<uint64_t>(span->available, max_length);
    std::string text;
    uint8_t chunk[256];
    for (uint64_t done = 0; done < limit;) {
        const uint64_t n = std::min<uint64_t>(sizeof chunk, limit - done);
        if (!read(span->offset + done, n, chunk)) return std::nullopt;
        const void* nul = std::memchr(chunk, 0, n);
        const uint64_t take = nul ? uint64_t(static_cast<const uint8_t*>(nul) - chunk) : n;
        text.append(reinterpret_cast<const char*>(chunk), take);
        if (nul) break;
        done += n;
    }
    return text;
}

void ImageView::warn(std::string message) {
    if (warnings_.size() < kMaxWarnings)
        warnings_.push_back(std::move(message));
    else if (warnings_.size() == kMaxWarnings)
        warnings_.push_back("further skipped structures not listed");
}

bool ImageView::charge(uint64_t bytes) {
    if (bytes > budget_) return false;
    budget_ -= bytes;
    return true;
}

}  // namespace pecoff::detail
