// Compressed integers and the heap lookups.
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "dotnet/internal.h"
#include "pecoff/limits.h"

namespace dotnet::detail {

// Takes the lowest nibble first and inserts each digit in front. The do loop runs once even for
// zero, giving "0x0" instead of a bare prefix.
std::string hex(uint64_t value) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value);
    return "0x" + digits;
}

// The leading bits of the first byte choose the form: 0 for one byte, 10 for two, 110 for four;
// 111 is no valid form. `*pos` moves only on success, so after a failure it still marks the
// prefix.
std::optional<uint32_t> compressed_uint(const uint8_t* data, uint64_t size, uint64_t* pos) {
    if (*pos >= size) return std::nullopt;
    const uint8_t first = data[*pos];
    if ((first & 0x80) == 0) {
        *pos += 1;
        return first;
    }
    if ((first & 0xC0) == 0x80) {
        if (size - *pos < 2) return std::nullopt;
        // The marker bits are masked off before the bytes are joined: 81 02 gives (1 << 8) | 2 =
        // 258.
        const uint32_t v = (uint32_t(first & 0x3F) << 8) | data[*pos + 1];
        *pos += 2;
        return v;
    }
    if ((first & 0xE0) == 0xC0) {
        if (size - *pos < 4) return std::nullopt;
        const uint8_t* p = data + *pos;
        const uint32_t v = (uint32_t(first & 0x1F) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        *pos += 4;
        return v;
    }
    return std::nullopt;
}

// The view points into the heap's own bytes, so it must not outlive them. Offset 0 is the ordinary
// empty name and gets no note.
std::string_view Heaps::string(uint32_t offset) const {
    if (offset == 0) return {};
    if (offset >= strings_heap.size) {
        notes->add_made([&] {
            return "#Strings offset " + hex(offset) + " lies past the heap (" + hex(strings_heap.size) +
                   " bytes); read as an empty name";
        });
        return {};
    }
    const char* begin = reinterpret_cast<const char*>(strings_heap.data) + offset;
    const uint32_t room = strings_heap.size - offset;
    // The search for the NUL stops one byte past the longest name kept: rows
    // may all point at one long string, and each would scan it whole.
    const uint32_t window = std::min<uint32_t>(room, pecoff::limits::kMaxNameLength + 1);
    const void* nul = std::memchr(begin, 0, window);
    // No NUL in a window smaller than the room means an overlong name, not a damaged heap, so it
    // is returned without a note.
    if (!nul && window < room) return {begin, window};
    if (!nul) {
        notes->add_made([&] {
            return "#Strings entry at " + hex(offset) + " runs to the end of the heap without a NUL; cut there";
        });
        return {begin, room};
    }
    return {begin, size_t(static_cast<const char*>(nul) - begin)};
}

// Like string(), returns a view into the heap, with offset 0 as the silent empty case. The length
// prefix is decoded first, and only the bytes behind it are returned.
std::string_view Heaps::blob(uint32_t offset) const {
    if (offset == 0) return {};
    if (offset >= blob_heap.size) {
        notes->add_made([&] {
            return "#Blob offset " + hex(offset) + " lies past the heap (" + hex(blob_heap.size) + " bytes); read as empty";
        });
        return {};
    }
    uint64_t pos = offset;
    const auto length = compressed_uint(blob_heap.data, blob_heap.size, &pos);
    if (!length) {
        notes->add_made(
            [&] { return "#Blob entry at " + hex(offset) + " has no valid length prefix; read as empty"; });
        return {};
    }
    // Counted from behind the prefix. In a 10-byte heap, an entry at 6 with a one-byte prefix
    // declaring 5 leaves pos at 7 and room for 3, so three bytes come back. A decoded prefix ends
    // within the heap, so the subtraction cannot wrap.
    const uint64_t room = blob_heap.size - pos;
    if (*length > room) {
        notes->add_made([&] {
            return "#Blob entry at " + hex(offset) + " declares " + std::to_string(*length) +
                   " bytes; the heap holds " + std::to_string(room) + " after it; cut there";
        });
        return {reinterpret_cast<const char*>(blob_heap.data) + pos, size_t(room)};
    }
    return {reinterpret_cast<const char*>(blob_heap.data) + pos, *length};
}

std::string_view Heaps::guid(uint32_t index) const {
    if (index == 0) return {};
    // Widened before multiplying: in 32 bits, index 0x10000000 times 16 would wrap to 0 and pass
    // the check.
    if (uint64_t(index) * 16 > guid_heap.size) {
        notes->add_made([&] {
            return "#GUID index " + std::to_string(index) + " lies past the heap (" +
                   std::to_string(guid_heap.size / 16) + " GUIDs)";
        });
        return {};
    }
    return {reinterpret_cast<const char*>(guid_heap.data) + (uint64_t(index) - 1) * 16, 16};
}

std::string hex_bytes(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise shift as a
        // negative number and index before the table.
        out.push_back(kDigits[uint8_t(c) >> 4]);
        out.push_back(kDigits[uint8_t(c) & 0xF]);
    }
    return out;
}

// Empty for an empty key and also when the digest call fails, so a caller cannot tell the two
// apart from the result.
std::string public_key_token(std::string_view key) {
    if (key.empty()) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha1(), nullptr) || length != 20) return {};
    std::string token;
    // A SHA-1 digest has bytes 0 to 19; walking from 19 down to 12 takes the last eight already
    // reversed.
    for (int i = 19; i >= 12; --i) token.push_back(char(digest[i]));
    return hex_bytes(token);
}

// Makes two passes over the heap: one counts the entries, the other decodes them to UTF-8 and
// appends them to `out.user_strings`. An absent heap leaves the list alone.
void read_user_strings(const Heap& heap, Metadata& out, Notes& notes) {
    if (!heap.present) return;
    const uint8_t* data = heap.data;
    const uint64_t size = heap.size;
    // Offset 0 is the empty entry; each entry is a compressed length, that
    // many bytes of UTF-16LE and a final flag byte.
    uint64_t pos = size ? 1 : 0;
    if (size && data[0] != 0) notes.add("#US heap does not start with the empty entry");
    // A first pass over the length prefixes sizes the list.
    size_t count = 0;
    // Stops at the same bad prefix or overlong entry as the loop below and leaves out empty
    // entries as it does, so the count matches what gets appended. Notes are left to the second
    // pass, or they would appear twice.
    for (uint64_t at = pos; at < size;) {
        const auto length = compressed_uint(data, size, &at);
        if (!length || *length > size - at) break;
        count += *length != 0;
        at += *length;
    }
    out.user_strings.reserve(out.user_strings.size() + count);
    while (pos < size) {
        // Kept because decoding the prefix moves `pos`; the notes and `heap_offset` refer to where
        // the entry's prefix begins.
        const uint64_t at = pos;
        const auto length = compressed_uint(data, size, &pos);
        if (!length) {
            notes.add("#US entry at " + hex(at) + " has no valid length prefix; the rest of the heap is not read");
            break;
        }
        if (*length > size - pos) {
            notes.add("#US entry at " + hex(at) + " declares " + std::to_string(*length) +
                      " bytes, past the end of the heap; the rest of the heap is not read");
            // An entry's length is the only way to find the next one, so nothing after a bad
            // length can be located.
            break;
        }
        if (*length == 0) continue;  // padding at the end
        UserString s;
        s.heap_offset = uint32_t(at);
        // Drops the flag byte: length 5 is two units and a flag. An even length has no proper
        // flag, so 4 gives one unit and the bytes left over are ignored. Zero was skipped above;
        // here it would wrap.
        const uint32_t units = (*length - 1) / 2;
        s.utf16_length = units;
        s.has_special = (*length & 1) && data[pos + *length - 1] != 0;
        const uint8_t* p = data + pos;
        // Most user strings are ASCII: those are copied in one pass.
        uint32_t ascii = 0;
        while (ascii < units && p[2 * ascii] < 0x80 && p[2 * ascii + 1] == 0) ++ascii;
        s.text.resize(ascii);
        for (uint32_t i = 0; i < ascii; ++i) s.text[i] = char(p[2 * i]);
        // Takes over at the first unit that is not ASCII and decodes from there to the end, ASCII
        // units included.
        for (uint32_t i = ascii; i < units; ++i) {
            uint32_t c = le16(p + 2 * i);
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
                const uint32_t low = le16(p + 2 * (i + 1));
                if (low >= 0xDC00 && low < 0xE000) {
                    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600. The extra step of `i` then keeps the low half from being read again
                    // as a lone surrogate.
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                } else {
                    // Only the unpaired high half is replaced; the unit after it is decoded on its
                    // own in the next round.
                    c = 0xFFFD;
                }
            } else if (c >= 0xD800 && c < 0xE000) {
                c = 0xFFFD;
            }
            // Encodes the code point as one to four UTF-8 bytes, six bits to each continuation
            // byte: 0x20AC takes the three-byte branch and becomes E2 82 AC.
            if (c < 0x80) {
                s.text.push_back(char(c));
            } else if (c < 0x800) {
                s.text.push_back(char(0xC0 | (c >> 6)));
                s.text.push_back(char(0x80 | (c & 0x3F)));
            } else if (c < 0x10000) {
                s.text.push_back(char(0xE0 | (c >> 12)));
                s.text.push_back(char(0x80 | ((c >> 6) & 0x3F)));
                s.text.push_back(char(0x80 | (c & 0x3F)));
            } else {
                s.text.push_back(char(0xF0 | (c >> 18)));
                s.text.push_back(char(0x80 | ((c >> 12) & 0x3F)));
                s.text.push_back(char(0x80 | ((c >> 6) & 0x3F)));
                s.text.push_back(char(0x80 | (c & 0x3F)));
            }
        }
        out.user_strings.push_back(std::move(s));
        // Advances by the declared length, not by the units decoded, so the flag byte and any odd
        // remainder are passed over and `pos` lands on the next prefix.
        pos += *length;
    }
}

}  // namespace dotnet::detail
