/*
 * Gives directory parsers checked access to the image, by file offset or by RVA. RVA reads walk
 * the spans that map() returns, taking each span's file-backed bytes through read() and then
 * supplying its zero-filled tail. Small reads share one cached file block, and relocation patches
 * are laid over the caller's copy. Even const reads update that cache and the lowest zero-filled
 * RVA, which stays set until note_zero_read() collects it, so a parser calls that once its reads
 * are done.
 */
#include "pecoff/image_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pecoff/relocated_view.h"

namespace pecoff::detail {

std::string hex(uint64_t value) {
    // The longest result is "0x", 16 digits and the terminator: 19 bytes.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(value));
    return buffer;
}

ImageView::ImageView(const FileHandle& file, const SectionMap& map, Notes& notes, uint64_t budget,
                     const FilePatches* patches)
    : file_(file), map_(map), notes_(notes), patches_(patches), budget_(budget) {}

bool ImageView::read(uint64_t offset, uint64_t size, uint8_t* out) const {
    // Subtracting instead of adding keeps a huge offset or size from wrapping; past this check,
    // offset + size is at most the file size.
    if (offset > file_.size() || size > file_.size() - offset) return false;
    if (size == 0) return true;
    const uint64_t start = offset / kBlock * kBlock;
    // Only a read that lies within one block uses the cache. With 65536-byte blocks, 100 bytes at
    // 70000 do, while 100 bytes at 131000 end at 131100, past the boundary at 131072, and are read
    // directly.
    if (offset + size <= start + kBlock) {
        if (block_offset_ != start) {
            block_.resize(kBlock);
            const auto n = file_.read(start, kBlock, block_.data());
            if (!n) {
                // The failed read may have overwritten part of the block. UINT64_MAX is not a
                // multiple of kBlock, so it matches no start and the next read loads afresh.
                block_offset_ = UINT64_MAX;
                return false;
            }
            block_offset_ = start;
            block_size_ = *n;
        }
        // The block can be short at the end of the file, or when the file has shrunk since its
        // size was taken at opening.
        if (offset + size > start + block_size_) return false;
        std::memcpy(out, block_.data() + (offset - start), size);
        // Patching the copy leaves block_ with the file's own bytes, so later reads from it start
        // unpatched.
        if (patches_) patches_->apply(offset, size, out);
        return true;
    }
    const auto n = file_.read(offset, size, out);
    if (!n || *n != size) return false;
    if (patches_) patches_->apply(offset, size, out);
    return true;
}

uint64_t ImageView::readable(uint64_t rva, uint64_t limit) const {
    uint64_t done = 0;
    while (done < limit) {
        const auto span = map(rva + done);
        if (!span) break;
        // A span may reach beyond the limit, hence the min() on return.
        done += span->file_bytes + span->zero_bytes;
    }
    return std::min(done, limit);
}

bool ImageView::read_rva(uint64_t rva, uint64_t size, uint8_t* out) const {
    for (uint64_t done = 0; done < size;) {
        const auto span = map(rva + done);
        if (!span) return false;
        // If 12 bytes are wanted and the span has 8 in the file, those 8 are read and the other 4
        // come from its zero-filled part or from the next span.
        const uint64_t from_file = std::min(span->file_bytes, size - done);
        if (!read(span->file_offset, from_file, out + done)) return false;
        done += from_file;
        const uint64_t zeros = std::min(span->zero_bytes, size - done);
        if (zeros) {
            std::memset(out + done, 0, zeros);
            // These bytes have no file offset, so read() never patches them; they are patched by
            // RVA instead.
            if (patches_) patches_->apply_zero_filled(rva + done, zeros, out + done);
            zero_read_ = std::min(zero_read_.value_or(UINT64_MAX), rva + done);
            done += zeros;
        }
    }
    return true;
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

std::optional<std::string> ImageView::cstring_rva(uint64_t rva, uint32_t max_length) {
    std::string text;
    uint8_t chunk[256];
    for (uint64_t done = 0;;) {
        // A name is kept whole: past `max_length` its bytes are charged to
        // the parse budget, and only when that is spent is it cut, with a note.
        if (done >= max_length && !charge(sizeof chunk)) {
            warn("name at RVA " + hex(rva) + " is longer than " + std::to_string(done) +
                 " bytes and the parse memory budget is spent; cut there");
            break;
        }
        const auto span = map(rva + done);
        if (!span) {
            // An unmapped start means no name at all, whereas running off the image later keeps
            // the text gathered so far.
            if (done == 0) return std::nullopt;
            break;
        }
        if (!span->file_bytes) {
            // Zero-filled bytes: the string ends here.
            zero_read_ = std::min(zero_read_.value_or(UINT64_MAX), rva + done);
            break;
        }
        // Stopping at the span's file bytes lets the next round map the following address afresh,
        // so a name can continue into an adjoining section.
        const uint64_t n = std::min<uint64_t>(sizeof chunk, span->file_bytes);
        if (!read(span->file_offset, n, chunk)) return std::nullopt;
        const void* nul = std::memchr(chunk, 0, n);
        const uint64_t take = nul ? uint64_t(static_cast<const uint8_t*>(nul) - chunk) : n;
        text.append(reinterpret_cast<const char*>(chunk), take);
        if (nul) break;
        done += n;
    }
    return text;
}

std::optional<std::string> ImageView::cstring(uint64_t offset, uint64_t end, uint32_t max_length) {
    end = std::min(end, file_size());
    if (offset >= end) return std::nullopt;
    std::string text;
    uint8_t chunk[256];
    const uint64_t start = offset;
    while (offset < end) {
        if (text.size() >= max_length) {
            // A name at a file offset keeps the ceiling; the cut is said
            // (a name of exactly that length ends here anyway).
            uint8_t next = 0;
            if (read(offset, 1, &next) && next == 0) break;
            warn("name at file offset " + hex(start) + " is longer than " + std::to_string(max_length) +
                 " bytes; cut there");
            break;
        }
        // The cap makes the text stop at max_length exactly: with 300, the rounds take at most 256
        // and then 44 bytes.
        const uint64_t n = std::min<uint64_t>({sizeof chunk, end - offset, max_length - text.size()});
        if (!read(offset, n, chunk)) return std::nullopt;
        const void* nul = std::memchr(chunk, 0, n);
        const uint64_t take = nul ? uint64_t(static_cast<const uint8_t*>(nul) - chunk) : n;
        text.append(reinterpret_cast<const char*>(chunk), take);
        if (nul) break;
        offset += n;
    }
    return text;
}

std::optional<uint64_t> ImageView::take_zero_read() {
    const auto at = zero_read_;
    // Clearing the mark keeps one directory's zero-filled bytes from being reported against the
    // next.
    zero_read_.reset();
    return at;
}

bool ImageView::charge(uint64_t bytes) {
    // Comparing first keeps the unsigned budget from wrapping; after a refusal, a smaller charge
    // can still succeed.
    if (bytes > budget_) return false;
    budget_ -= bytes;
    return true;
}

void note_zero_read(ImageView& view, const char* directory) {
    if (const auto at = view.take_zero_read())
        view.warn(std::string(directory) + ": bytes from RVA " + hex(*at) +
                  " on lie past the raw data of their section (or past the end of a file's headers) and read as "
                  "zeros, as in the mapped image");
}

}  // namespace pecoff::detail
