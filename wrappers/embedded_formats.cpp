#include "wrappers/embedded_formats.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace lumen::embedded {

namespace {

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint64_t u64(const uint8_t* p) { return uint64_t(u32(p)) | (uint64_t(u32(p + 4)) << 32); }

uint32_t crc(const uint8_t* p, size_t n) { return uint32_t(crc32(crc32(0L, Z_NULL, 0), p, uInt(n))); }

bool starts(const uint8_t* p, uint64_t size, const char* magic, size_t n) {
    return size >= n && std::memcmp(p, magic, n) == 0;
}

std::string hex(uint64_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), digits[v & 15]);
        v >>= 4;
    } while (v);
    return "0x" + out;
}

// A size from the format's headers, cut to the bytes its container holds.
Found sized(Format format, uint64_t declared, uint64_t available, std::string detail) {
    Found found{format, std::min(declared, available), true, std::move(detail)};
    if (declared > available)
        found.detail += (found.detail.empty() ? "" : "; ") + std::string("declares ") + std::to_string(declared) +
                        " bytes, its container holds " + std::to_string(available);
    return found;
}

// MZ, an e_lfanew inside the first 4 KiB, "PE\0\0", a known optional-header
// magic and a section table that fits. The size is the end of the headers,
// of the last section's raw data or of the certificate table, whichever is
// last.
std::optional<Found> pe_at(const uint8_t* p, uint64_t size) {
    if (size < 0x40 || p[0] != 'M' || p[1] != 'Z') return std::nullopt;
    const uint32_t e_lfanew = u32(p + 0x3C);
    if (e_lfanew < 0x40 || e_lfanew > 0x1000 || uint64_t(e_lfanew) + 24 + 0x60 > size) return std::nullopt;
    const uint8_t* nt = p + e_lfanew;
    if (std::memcmp(nt, "PE\0\0", 4) != 0) return std::nullopt;
    const uint16_t machine = u16(nt + 4), sections = u16(nt + 6), optional_size = u16(nt + 20);
    const uint16_t magic = u16(nt + 24);
    if (sections == 0 || sections > 96 || (magic != 0x10B && magic != 0x20B) || optional_size < 0x60) return std::nullopt;
    const uint64_t table = uint64_t(e_lfanew) + 24 + optional_size;
    if (table + 40ull * sections > size) return std::nullopt;
    uint64_t end = std::max<uint64_t>(u32(nt + 24 + 60), table + 40ull * sections);  // SizeOfHeaders
    for (uint16_t i = 0; i < sections; ++i) {
        const uint8_t* s = p + table + 40ull * i;
        const uint32_t raw_size = u32(s + 16), raw_pointer = u32(s + 20);
        if (raw_size) end = std::max(end, uint64_t(raw_pointer) + raw_size);
    }
    // The certificate table, a file offset, follows the sections.
    const uint32_t directories_at = magic == 0x20B ? 112 : 96;
    if (optional_size >= directories_at + 5 * 8 && u32(nt + 24 + directories_at - 4) > 4) {
        const uint8_t* certificates = nt + 24 + directories_at + 4 * 8;
        if (u32(certificates) && u32(certificates + 4))
            end = std::max(end, uint64_t(u32(certificates)) + u32(certificates + 4));
    }
    return sized(Format::pe, end, size,
                 std::string(magic == 0x20B ? "PE32+" : "PE32") + ", machine " + hex(machine) + ", " +
                     std::to_string(sections) + " sections");
}

// Signature, format version 0.x, and the start header's CRC over the next
// header's offset, size and CRC; the archive ends with its next header.
std::optional<Found> seven_zip_at(const uint8_t* p, uint64_t size) {
    if (!starts(p, size, "7z\xBC\xAF\x27\x1C", 6) || size < 32 || p[6] != 0) return std::nullopt;
    if (crc(p + 12, 20) != u32(p + 8)) return std::nullopt;
    const uint64_t next_offset = u64(p + 12), next_size = u64(p + 20);
    if (next_offset > (uint64_t(1) << 62) || next_size > (uint64_t(1) << 62)) return std::nullopt;
    return sized(Format::seven_zip, 32 + next_offset + next_size, size,
                 "version 0." + std::to_string(p[7]));
}

// RAR 4: the marker, the archive header, then blocks of HEAD_SIZE (plus
// ADD_SIZE when flag 0x8000 is set) up to the end-of-archive block.
std::optional<Found> rar4_at(const uint8_t* p, uint64_t size) {
    uint64_t at = 7;
    unsigned blocks = 0;
    constexpr unsigned kMostBlocks = 1u << 20;
    while (at + 7 <= size && blocks < kMostBlocks) {
        const uint8_t type = p[at + 2];
        const uint16_t flags = u16(p + at + 3), header_size = u16(p + at + 5);
        if (header_size < 7 || (blocks == 0 && type != 0x73)) return std::nullopt;
        uint64_t block = header_size;
        if (flags & 0x8000) {
            if (at + 11 > size) break;
            block += u32(p + at + 7);
        }
        at += block;
        ++blocks;
        if (type == 0x7B) return sized(Format::rar, at, size, "RAR 4, " + std::to_string(blocks) + " blocks");
    }
    if (blocks == 0) return std::nullopt;
    // Old archives may end without an end block: the last whole block ends it.
    Found found = sized(Format::rar, std::min(at, size), size, "RAR 4, " + std::to_string(blocks) + " blocks, no end block");
    return found;
}

// A RAR 5 variable-length integer; nothing when it runs past `end`.
std::optional<uint64_t> vint(const uint8_t* p, uint64_t& at, uint64_t end) {
    uint64_t value = 0;
    for (int shift = 0; shift < 64 && at < end; shift += 7) {
        const uint8_t byte = p[at++];
        value |= uint64_t(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return value;
    }
    return std::nullopt;
}

// RAR 5: the marker, the main archive header, then blocks (CRC, size, type,
// flags, extra and data sizes) up to the end-of-archive header.
std::optional<Found> rar5_at(const uint8_t* p, uint64_t size) {
    uint64_t at = 8;
    unsigned blocks = 0;
    constexpr unsigned kMostBlocks = 1u << 20;
    while (at + 5 <= size && blocks < kMostBlocks) {
        uint64_t cursor = at + 4;
        const auto header_size = vint(p, cursor, size);
        if (!header_size || *header_size == 0 || *header_size > size - cursor) break;
        const uint64_t header_end = cursor + *header_size;
        if (crc(p + at + 4, size_t(header_end - at - 4)) != u32(p + at)) {
            if (blocks == 0) return std::nullopt;
            break;
        }
        const auto type = vint(p, cursor, header_end);
        const auto flags = vint(p, cursor, header_end);
        if (!type || !flags || (blocks == 0 && *type != 1)) return std::nullopt;
        if (*flags & 1 && !vint(p, cursor, header_end)) return std::nullopt;
        uint64_t data = 0;
        if (*flags & 2) {
            const auto data_size = vint(p, cursor, header_end);
            if (!data_size) return std::nullopt;
            data = *data_size;
        }
        at = header_end + std::min(data, size - header_end);
        ++blocks;
        if (*type == 5) return sized(Format::rar, at, size, "RAR 5, " + std::to_string(blocks) + " headers");
    }
    if (blocks == 0) return std::nullopt;
    return sized(Format::rar, std::min(at, size), size, "RAR 5, " + std::to_string(blocks) + " headers, no end header");
}

// "MSCF", the reserved fields zero, version 1.3, and a file table inside the
// cabinet's declared size.
std::optional<Found> cab_at(const uint8_t* p, uint64_t size) {
    if (!starts(p, size, "MSCF", 4) || size < 36) return std::nullopt;
    if (u32(p + 4) || u32(p + 12) || u32(p + 20) || p[24] != 3 || p[25] != 1) return std::nullopt;
    const uint32_t cabinet = u32(p + 8), files_at = u32(p + 16);
    if (cabinet < 36 || files_at < 36 || files_at >= cabinet) return std::nullopt;
    return sized(Format::cab, cabinet, size,
                 std::to_string(u16(p + 26)) + " folders, " + std::to_string(u16(p + 28)) + " files");
}

// A gzip member has no size field: its end is where its deflate stream
// ends, found by inflating it into a scratch buffer (bounded).
std::optional<Found> gzip_at(const uint8_t* p, uint64_t size) {
    if (size < 18 || p[0] != 0x1F || p[1] != 0x8B || p[2] != 8 || (p[3] & 0xE0)) return std::nullopt;
    z_stream stream{};
    if (inflateInit2(&stream, 16 + 15) != Z_OK) return std::nullopt;
    std::vector<uint8_t> scratch(64 * 1024);
    constexpr uint64_t kMostOutput = uint64_t(1) << 30;
    uint64_t consumed = 0, produced = 0;
    int status = Z_OK;
    while (status == Z_OK && produced < kMostOutput) {
        const uint64_t left = size - consumed;
        stream.next_in = const_cast<Bytef*>(p + consumed);
        stream.avail_in = uInt(std::min<uint64_t>(left, 1u << 30));
        stream.next_out = scratch.data();
        stream.avail_out = uInt(scratch.size());
        const uInt before_in = stream.avail_in;
        status = inflate(&stream, Z_NO_FLUSH);
        consumed += before_in - stream.avail_in;
        produced += scratch.size() - stream.avail_out;
        if (status == Z_BUF_ERROR && consumed >= size) break;
        if (status == Z_BUF_ERROR) status = Z_OK;
    }
    inflateEnd(&stream);
    if (status == Z_STREAM_END)
        return Found{Format::gzip, consumed, true, std::to_string(produced) + " bytes when inflated"};
    if (produced >= kMostOutput)
        return Found{Format::gzip, size, false, "inflates to more than 1 GiB; not followed further"};
    return std::nullopt;
}

// The stream header (flags, CRC of them) and a stream footer further on with
// the same flags, its own CRC and the "YZ" magic, at a multiple of four.
std::optional<Found> xz_at(const uint8_t* p, uint64_t size) {
    if (!starts(p, size, "\xFD" "7zXZ\0", 6) || size < 24 || p[6] != 0 || p[7] > 0x0F) return std::nullopt;
    if (crc(p + 6, 2) != u32(p + 8)) return std::nullopt;
    for (uint64_t footer = 12 + 12; footer + 12 <= size; footer += 4) {
        const uint8_t* f = p + footer;
        if (f[10] != 'Y' || f[11] != 'Z' || f[8] != p[6] || f[9] != p[7]) continue;
        if (crc(f + 4, 6) != u32(f)) continue;
        return Found{Format::xz, footer + 12, true, "check type " + std::to_string(p[7])};
    }
    return std::nullopt;
}

// The compound file signature, byte order mark, major version 3 or 4 with
// its sector size. Its length needs the sector chain; it runs to the end.
std::optional<Found> compound_at(const uint8_t* p, uint64_t size) {
    if (!starts(p, size, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) || size < 512) return std::nullopt;
    const uint16_t major = u16(p + 0x1A), order = u16(p + 0x1C), shift = u16(p + 0x1E);
    if (order != 0xFFFE || !((major == 3 && shift == 9) || (major == 4 && shift == 12))) return std::nullopt;
    return Found{Format::compound, size, false, "version " + std::to_string(major)};
}

}  // namespace

std::optional<ZipArchive> zip_ending_in(const uint8_t* p, uint64_t size, uint64_t container_offset) {
    if (size < 22) return std::nullopt;
    const uint64_t lowest = size > 22 + 0xFFFF ? size - 22 - 0xFFFF : 0;
    for (uint64_t at = size - 22 + 1; at-- > lowest;) {
        if (p[at] != 'P' || p[at + 1] != 'K' || p[at + 2] != 5 || p[at + 3] != 6) continue;
        const uint16_t entries = u16(p + at + 10), comment = u16(p + at + 20);
        const uint32_t directory_size = u32(p + at + 12), directory_offset = u32(p + at + 16);
        if (at + 22 + comment > size || directory_size > at) continue;
        if (directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) continue;  // ZIP64: not followed
        const uint64_t directory = at - directory_size;
        if (entries && (directory + 46 > at || std::memcmp(p + directory, "PK\1\2", 4) != 0)) continue;
        ZipArchive zip;
        zip.entries = entries;
        zip.end = at + 22 + comment;
        if (directory >= directory_offset && (entries == 0 || (directory - directory_offset + 4 <= size &&
                                               std::memcmp(p + directory - directory_offset, "PK\3\4", 4) == 0))) {
            // Offsets counted from the archive's own start.
            zip.start = directory - directory_offset;
        } else if (container_offset + directory == directory_offset && entries) {
            // Offsets counted from the start of the whole file (a corrected SFX):
            // the archive starts at its first member's local header.
            const uint64_t first = uint64_t(u32(p + directory + 42));
            if (first < container_offset || first - container_offset + 4 > size) continue;
            zip.start = first - container_offset;
            if (std::memcmp(p + zip.start, "PK\3\4", 4) != 0) continue;
            zip.offsets_from_file_start = true;
        } else {
            continue;
        }
        return zip;
    }
    return std::nullopt;
}

const char* format_name(Format format) {
    switch (format) {
        case Format::pe: return "PE";
        case Format::zip: return "ZIP";
        case Format::seven_zip: return "7z";
        case Format::rar: return "RAR";
        case Format::cab: return "CAB";
        case Format::gzip: return "gzip";
        case Format::xz: return "xz";
        case Format::compound: return "compound document";
    }
    return "";
}

std::optional<Found> identify_at(const uint8_t* data, uint64_t size) {
    if (size < 4) return std::nullopt;
    switch (data[0]) {
        case 'M':
            if (data[1] == 'Z') return pe_at(data, size);
            return cab_at(data, size);
        case '7': return seven_zip_at(data, size);
        case 'R':
            if (starts(data, size, "Rar!\x1A\x07\x00", 7)) return rar4_at(data, size);
            if (starts(data, size, "Rar!\x1A\x07\x01\x00", 8)) return rar5_at(data, size);
            return std::nullopt;
        case 0x1F: return gzip_at(data, size);
        case 0xFD: return xz_at(data, size);
        case 0xD0: return compound_at(data, size);
        default: return std::nullopt;
    }
}

}  // namespace lumen::embedded
