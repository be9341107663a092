// What the metadata readers share: checked little-endian reads over a byte
// range, the notes collector, the heaps with their bounds, and the steps of
// read_metadata (one per source file).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dotnet/metadata.h"
#include "pecoff/notes.h"

namespace pecoff {
class PEFile;
}

namespace dotnet::detail {

inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) { return uint32_t(le16(p)) | (uint32_t(le16(p + 2)) << 16); }
inline uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }

// "0x1F3A", for notes.
std::string hex(uint64_t value);

// The same collector as pecoff's, with the same cap.
using Notes = pecoff::detail::Notes;

// A compressed unsigned integer (1, 2 or 4 bytes, big-endian with the length
// in the top bits) at `*pos` in [data, data + size); advances `*pos`. Nothing
// when it runs past the end or its first byte is not a valid form.
std::optional<uint32_t> compressed_uint(const uint8_t* data, uint64_t size, uint64_t* pos);

// One heap: a range of the metadata bytes.
struct Heap {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    bool present = false;
};

// The heaps and the notes, with the checked lookups every step uses.
struct Heaps {
    Heap strings_heap, blob_heap, guid_heap, user_strings_heap;
    Notes* notes = nullptr;

    // NUL-terminated UTF-8 at `offset` of #Strings (cut at the heap's end,
    // with a note, and one byte past limits::kMaxNameLength, where the
    // records cut names); empty with a note when the offset lies past the heap.
    std::string_view string(uint32_t offset) const;
    // The blob at `offset`: its bytes after the length prefix, cut at the
    // heap's end with a note. Empty for offset 0 or a bad offset (noted).
    std::string_view blob(uint32_t offset) const;
    // The 16 bytes of GUID number `index` (1-based); empty when out of range.
    std::string_view guid(uint32_t index) const;
};

// Step 1: CLR header, metadata root, stream headers; fills `out.clr`,
// `out.root` and the metadata bytes. False when there is nothing further to read.
bool read_root(const pecoff::PEFile& pe, Metadata& out, std::vector<uint8_t>& metadata, Notes& notes);
// Step 2: the tables stream into out.tables and out.rows.
void read_tables(const uint8_t* data, uint64_t size, bool uncompressed, Metadata& out, Notes& notes);
// Step 3: the lists an analyst reads.
void read_views(const pecoff::PEFile& pe, const Heaps& heaps, Metadata& out, Notes& notes);
void read_user_strings(const Heap& heap, Metadata& out, Notes& notes);

// The public key token of a key blob: last 8 bytes of its SHA-1, reversed, in hex.
std::string public_key_token(std::string_view key);
std::string hex_bytes(std::string_view bytes);

}  // namespace dotnet::detail
