// The CLR header (data directory 14), the metadata root and its stream
// headers. The metadata is read whole into memory, cut to the bytes the image
// holds and to the file's size, and every later step works on those bytes.
#include <algorithm>
#include <cstring>

#include "dotnet/internal.h"
#include "pecoff/pe_file.h"

namespace dotnet::detail {

namespace {

// Bytes the image holds without a gap from `rva` on, at most `limit`.
uint64_t readable(const pecoff::PEFile& pe, uint64_t rva, uint64_t limit) {
    // Walks from span to span, each lookup starting where the last span ended. A span may reach
    // past the limit, hence the final min: with a limit of 72 and spans of 64 and 512 bytes, done
    // goes to 64, then 576, and 72 is returned.
    uint64_t done = 0;
    while (done < limit) {
        const auto span = pe.map_rva(rva + done);
        if (!span) break;
        const uint64_t step = span->file_bytes + span->zero_bytes;
        // An empty span would leave done unchanged and the loop would never end.
        if (step == 0) break;
        done += step;
    }
    return std::min(done, limit);
}

// Reads 8 stored bytes at p, the RVA and then the size. With RVA 0 nothing is looked up but the
// size is kept, so a directory with RVA 0 and a nonzero size is present yet not whole.
ClrDirectory locate(const pecoff::PEFile& pe, const uint8_t* p) {
    ClrDirectory d;
    d.rva = le32(p);
    d.size = le32(p + 4);
    if (d.rva == 0) return d;
    d.file_offset = pe.rva_to_offset(d.rva);
    d.file_bytes = readable(pe, d.rva, d.size);
    return d;
}

// A directory with an RVA and size 0 counts as whole, since 0 of 0 bytes are held, and gives no
// note.
void note_directory(Notes& notes, const ClrDirectory& d, const char* what) {
    if (d.present() && !d.whole())
        notes.add(std::string("CLR header: the ") + what + " directory at RVA " + hex(d.rva) + " declares " +
                  hex(d.size) + " bytes; the image holds " + hex(d.file_bytes) + " of them");
}

// Names must match exactly, including case; a near match becomes unknown and is listed but not
// read.
StreamKind kind_of(const std::string& name) {
    if (name == "#~") return StreamKind::tables;
    if (name == "#-") return StreamKind::uncompressed_tables;
    if (name == "#Strings") return StreamKind::strings;
    if (name == "#US") return StreamKind::user_strings;
    if (name == "#GUID") return StreamKind::guid;
    if (name == "#Blob") return StreamKind::blob;
    return StreamKind::unknown;
}

}  // namespace

// Returns true once the root's fixed part has been read, even if the stream headers break off
// early. On false, out keeps whatever was filled up to that point. The buffer is handed to the
// caller through metadata, and stream offsets count from its first byte.
bool read_root(const pecoff::PEFile& pe, Metadata& out, std::vector<uint8_t>& metadata, Notes& notes) {
    const auto dir = pe.data_directory(14);
    if (!dir || dir->virtual_address == 0) return false;
    out.present = true;
    constexpr uint32_t kHeaderSize = 72;
    // Asks for the full 72 bytes whatever size the directory entry declares; that size only leads
    // to a note.
    const uint64_t held = readable(pe, dir->virtual_address, kHeaderSize);
    if (dir->size < kHeaderSize)
        notes.add("CLR header: the directory entry declares " + hex(dir->size) + " bytes, fewer than the header's " +
                  std::to_string(kHeaderSize) + "; the header is read whole from the image");
    // Zeroed first, so that fields past a shortened header read as 0 after the copy.
    uint8_t h[kHeaderSize] = {};
    const auto bytes = held ? pe.read_rva(dir->virtual_address, held) : std::nullopt;
    if (!bytes || held < kHeaderSize) {
        notes.add("CLR header at RVA " + hex(dir->virtual_address) + ": the image holds " + std::to_string(held) +
                  " of its " + std::to_string(kHeaderSize) + " bytes; " +
                  (held >= 16 ? "the fields past them read as zero" : "not read"));
        // The first 16 bytes cover cb, the two version numbers and the metadata directory at
        // offset 8. With fewer, the metadata cannot be located, so nothing is parsed.
        if (!bytes || held < 16) {
            out.present = held > 0;
            return false;
        }
    }
    std::memcpy(h, bytes->data(), std::min<size_t>(bytes->size(), kHeaderSize));
    ClrHeader& c = out.clr;
    c.cb = le32(h);
    c.major_runtime_version = le16(h + 4);
    c.minor_runtime_version = le16(h + 6);
    c.metadata = locate(pe, h + 8);
    c.flags = le32(h + 16);
    c.entry_point = le32(h + 20);
    c.resources = locate(pe, h + 24);
    c.strong_name_signature = locate(pe, h + 32);
    c.code_manager_table = locate(pe, h + 40);
    c.vtable_fixups = locate(pe, h + 48);
    c.export_address_table_jumps = locate(pe, h + 56);
    c.managed_native_header = locate(pe, h + 64);
    // The fields are taken from fixed offsets, so an odd cb is noted but changes nothing in the
    // reading.
    if (c.cb != kHeaderSize) notes.add("CLR header: its cb field is " + hex(c.cb) + ", not 0x48");
    note_directory(notes, c.resources, "resources");
    note_directory(notes, c.strong_name_signature, "strong-name signature");
    note_directory(notes, c.vtable_fixups, "VTable fixups");
    if (c.vtable_fixups.present() && c.vtable_fixups.size % 8)
        notes.add("CLR header: the VTable fixups directory's size " + hex(c.vtable_fixups.size) +
                  " is not a multiple of its 8-byte entries");

    if (!c.metadata.present()) {
        notes.add("CLR header: no metadata directory");
        return false;
    }
    uint64_t size = c.metadata.file_bytes;
    if (size < c.metadata.size)
        notes.add("metadata at RVA " + hex(c.metadata.rva) + " declares " + hex(c.metadata.size) +
                  " bytes; the image holds " + hex(size) + " of them");
    // Zero-filled image bytes could make a declared size far larger than the
    // file; no real metadata is larger than the file that holds it.
    if (size > pe.file_size()) {
        notes.add("metadata: " + hex(size) + " bytes are more than the file's size; cut to " + hex(pe.file_size()));
        size = pe.file_size();
    }
    if (size == 0) return false;
    auto md = pe.read_rva(c.metadata.rva, size);
    if (!md) {
        notes.add("metadata at RVA " + hex(c.metadata.rva) + " could not be read");
        return false;
    }
    metadata = std::move(*md);
    out.metadata_bytes = metadata.size();
    const uint8_t* p = metadata.data();
    const uint64_t n = metadata.size();
    // The fixed part before the version string takes 4 + 2 + 2 + 4 + 4 = 16 bytes.
    if (n < 16) {
        notes.add("metadata root: " + std::to_string(n) + " bytes hold no root header");
        return false;
    }
    MetadataRoot& r = out.root;
    r.signature = le32(p);
    r.major_version = le16(p + 4);
    r.minor_version = le16(p + 6);
    r.reserved = le32(p + 8);
    r.version_length = le32(p + 12);
    // The fields are already stored at this point, so a wrong signature stays visible in the
    // result while has_root remains false.
    if (r.signature != 0x424A5342) {
        notes.add("metadata root: signature " + hex(r.signature) + " is not BSJB; the metadata is not read");
        return false;
    }
    out.has_root = true;
    uint64_t pos = 16;
    // Limits the NUL search and the copy to the bytes there, so a cut version string is still kept
    // even though the check further down then ends the reading.
    const uint64_t version_room = std::min<uint64_t>(r.version_length, n - pos);
    const void* nul = std::memchr(p + pos, 0, size_t(version_room));
    r.version.assign(reinterpret_cast<const char*>(p + pos),
                     nul ? static_cast<const uint8_t*>(nul) - (p + pos) : size_t(version_room));
    if (r.version_length > 255)
        notes.add("metadata root: version string length " + std::to_string(r.version_length) +
                  " is longer than 255 bytes");
    if (r.version_length % 4) notes.add("metadata root: version string length is not a multiple of 4");
    // The first test has to come first: once it fails, version_length fits in n - pos and the
    // second subtraction cannot wrap. The 4 bytes are the flags and the stream count.
    if (version_room < r.version_length || n - pos - r.version_length < 4) {
        notes.add("metadata root: the version string and flags run past the metadata's " + std::to_string(n) +
                  " bytes; no streams read");
        return false;
    }
    pos += r.version_length;
    r.flags = le16(p + pos);
    r.stream_count = le16(p + pos + 2);
    pos += 4;

    // One slot for each kind before unknown, which therefore has to stay the last enumerator of
    // StreamKind.
    bool seen[int(StreamKind::unknown)] = {};
    for (uint32_t i = 0; i < r.stream_count; ++i) {
        // A header needs 8 bytes of offset and size and at least the name's NUL. pos never exceeds
        // n, so the subtraction cannot wrap.
        if (n - pos < 9) {
            notes.add("metadata root: stream header " + std::to_string(i + 1) + " of " +
                      std::to_string(r.stream_count) + " lies past the metadata; the rest are not read");
            break;
        }
        StreamHeader s;
        s.offset = le32(p + pos);
        s.size = le32(p + pos + 4);
        pos += 8;
        // The name is at most 32 bytes with its NUL, padded to 4 bytes.
        const uint64_t room = std::min<uint64_t>(32, n - pos);
        const void* end = std::memchr(p + pos, 0, size_t(room));
        if (!end) {
            s.name.assign(reinterpret_cast<const char*>(p + pos), size_t(room));
            notes.add("metadata root: the name of stream header " + std::to_string(i + 1) + " (\"" + s.name +
                      "\"...) does not end within 32 bytes; the stream headers from it on are not read");
            break;
        }
        // The step below counts the NUL and the padding: "#US" has length 3 and takes 4 bytes,
        // "#Strings" has length 8 and takes 12.
        const size_t length = static_cast<const uint8_t*>(end) - (p + pos);
        s.name.assign(reinterpret_cast<const char*>(p + pos), length);
        // The padding may run past the metadata's end; the next header check stops there.
        pos = std::min<uint64_t>(pos + ((length + 4) & ~size_t(3)), n);
        s.kind = kind_of(s.name);
        // Tested before n - s.offset is formed, which would wrap for an offset past the end.
        if (s.offset > n) {
            s.usable = 0;
        } else {
            s.usable = uint32_t(std::min<uint64_t>(s.size, n - s.offset));
        }
        if (s.usable < s.size)
            notes.add("stream " + s.name + " at " + hex(s.offset) + " declares " + hex(s.size) +
                      " bytes; the metadata holds " + hex(s.usable) + " of them");
        // The sum is made in 64 bits so that a large offset cannot wrap round to a low RVA.
        if (const auto at = pe.rva_to_offset(uint64_t(c.metadata.rva) + s.offset)) s.file_offset = *at;
        if (s.kind != StreamKind::unknown) {
            // Both forms of the tables stream share one slot, so when a file has both, the one
            // listed first is read.
            StreamKind k = s.kind == StreamKind::uncompressed_tables ? StreamKind::tables : s.kind;
            if (seen[int(k)]) {
                notes.add("stream " + s.name + " appears more than once; the first is read");
            } else {
                seen[int(k)] = true;
                s.used = true;
            }
        }
        // Unknown and repeated streams are listed too; used tells which ones the caller may read.
        r.streams.push_back(std::move(s));
    }
    return true;
}

}  // namespace dotnet::detail
