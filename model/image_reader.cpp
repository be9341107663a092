/*
 * Turns file offsets and RVAs into bytes of the loaded file, sharing the image's buffer where it
 * can. RVA reads walk the spans that map_rva yields, file bytes and then zero bytes, asking for
 * the next span where the last one ended. mapped measures with those spans and leaves the read to
 * at_rva, while in_section goes by the section table alone and ends in at_offset.
 */
#include "model/image_reader.h"

#include <algorithm>
#include <vector>

#include "core/shared_bytes.h"

namespace lumen {

QByteArray ImageReader::at_offset(uint64_t offset, uint64_t size) const {
    return shared_slice(image_, offset, size);
}

std::optional<QByteArray> ImageReader::at_rva(uint64_t rva, uint64_t size) const {
    if (size == 0) return QByteArray();
    const uint64_t file_size = uint64_t(image_.size());
    // Whether the file holds `n` bytes at `offset`.
    auto held = [&](uint64_t offset, uint64_t n) { return n == 0 || (offset < file_size && n <= file_size - offset); };
    const auto first = pe_.map_rva(rva);
    if (!first) return std::nullopt;
    if (first->file_bytes >= size) {
        if (!held(first->file_offset, size)) return std::nullopt;
        // Only a relocated image needs a copy here: the patched bytes must not be written into the
        // shared image.
        if (!pe_.is_relocated()) return shared_slice(image_, first->file_offset, size);
        QByteArray bytes(image_.constData() + first->file_offset, qsizetype(size));
        pe_.apply_relocated_bytes(first->file_offset, size, reinterpret_cast<uint8_t*>(bytes.data()));
        return bytes;
    }
    std::vector<pecoff::RvaSpan> spans{*first};
    // All spans are found before the buffer is allocated, so a size the image cannot back fails
    // first. For 0x500 bytes over spans of 0x200 and 0x400, done goes to 0x200, then 0x600.
    for (uint64_t done = first->file_bytes + first->zero_bytes; done < size;) {
        const auto span = pe_.map_rva(rva + done);
        if (!span) return std::nullopt;
        spans.push_back(*span);
        done += span->file_bytes + span->zero_bytes;
    }
    QByteArray bytes(qsizetype(size), '\0');
    uint64_t done = 0;
    for (const pecoff::RvaSpan& span : spans) {
        // The last span may reach past the request, so both of its parts are cut to what is still
        // wanted.
        const uint64_t from_file = std::min(span.file_bytes, size - done);
        if (!held(span.file_offset, from_file)) return std::nullopt;
        std::copy_n(image_.constData() + span.file_offset, from_file, bytes.data() + done);
        pe_.apply_relocated_bytes(span.file_offset, from_file, reinterpret_cast<uint8_t*>(bytes.data() + done));
        const uint64_t zeros = std::min(span.zero_bytes, size - done - from_file);
        pe_.apply_relocated_zero_filled(rva + done + from_file, zeros,
                                        reinterpret_cast<uint8_t*>(bytes.data() + done + from_file));
        done += from_file + zeros;  // zeros already in place
    }
    return bytes;
}

std::optional<QByteArray> ImageReader::mapped(uint64_t rva, uint64_t most) const {
    // The length the image holds without a gap, span by span; then one read.
    uint64_t held = 0;
    while (held < most) {
        const auto span = pe_.map_rva(rva + held);
        if (!span) break;
        held += span->file_bytes + span->zero_bytes;
    }
    if (held == 0) return std::nullopt;
    return at_rva(rva, std::min(held, most));
}

std::optional<QByteArray> ImageReader::in_section(uint64_t rva, uint64_t most) const {
    for (const pecoff::SectionHeader& s : pe_.sections()) {
        const uint64_t start = s.virtual_address;
        const uint64_t end = start + s.size_of_raw_data;
        // A section at 0x1000 with 0x200 raw bytes at 0x400 answers RVA 0x1010 from offset 0x410,
        // with at most 0x1F0 bytes.
        if (rva < start || rva >= end) continue;
        return at_offset(uint64_t(s.pointer_to_raw_data) + (rva - start), std::min(most, end - rva));
    }
    return std::nullopt;
}

}  // namespace lumen
