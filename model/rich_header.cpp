#include "model/rich_header.h"

#include <QCryptographicHash>

#include "core/byte_view.h"
#include "model/image_reader.h"

namespace lumen {
namespace {

constexpr uint32_t kRich = 0x68636952;  // "Rich"
constexpr uint32_t kDans = 0x536E6144;  // "DanS"
// DanS is followed by three encoded zero words before the first entry.
constexpr uint64_t kEntriesStart = 16;
// Linkers write a few dozen entries; looking further would only let a hostile
// stub full of markers cost a quadratic search.
constexpr uint64_t kMaxSearched = 4096;

uint32_t rotate_left(uint32_t value, unsigned by) {
    by &= 31;
    return by ? (value << by) | (value >> (32 - by)) : value;
}

// The linker's checksum: the DanS offset, plus every byte before DanS rotated
// by its offset (skipping e_lfanew, which is written after the header), plus
// every entry's comp id rotated by its count.
uint32_t rich_checksum(const ByteView& head, uint64_t dans, const QList<RichEntry>& entries) {
    uint32_t sum = uint32_t(dans);
    for (uint64_t i = 0; i < dans; ++i) {
        if (i >= 0x3C && i < 0x40) continue;
        sum += rotate_left(head.data()[i], unsigned(i));
    }
    for (const RichEntry& e : entries)
        sum += rotate_left(uint32_t(e.product_id) << 16 | e.build, e.count);
    return sum;
}

}  // namespace

std::optional<RichHeader> parse_rich_header(const QByteArray& bytes) {
    const ByteView head = ByteView(bytes).sub(0, kMaxSearched);
    // The marker sits on a word boundary after the DOS header.
    for (uint64_t rich = 0x40; head.has(rich, 8); rich += 4) {
        if (*head.u32(rich) != kRich) continue;
        const uint32_t key = *head.u32(rich + 4);
        for (uint64_t dans = rich; dans >= 0x40 + 4;) {
            dans -= 4;
            if ((*head.u32(dans) ^ key) != kDans) continue;
            if (rich - dans < kEntriesStart || (rich - dans - kEntriesStart) % 8 != 0) break;
            RichHeader header;
            header.offset = dans;
            header.key = key;
            for (uint64_t at = dans; at < rich; at += 4) {
                const uint32_t word = *head.u32(at) ^ key;
                for (int k = 0; k < 4; ++k) header.decoded.append(char((word >> (8 * k)) & 0xFF));
            }
            for (uint64_t at = dans + kEntriesStart; at < rich; at += 8) {
                const uint32_t comp_id = *head.u32(at) ^ key;
                header.entries.append({uint16_t(comp_id >> 16), uint16_t(comp_id & 0xFFFF), *head.u32(at + 4) ^ key});
            }
            header.computed_checksum = rich_checksum(head, dans, header.entries);
            header.hash = QString::fromLatin1(
                QCryptographicHash::hash(header.decoded, QCryptographicHash::Md5).toHex());
            return header;
        }
    }
    return std::nullopt;
}

std::optional<RichHeader> parse_rich_header(const ImageReader& image) {
    return parse_rich_header(image.at_offset(0, std::min<uint64_t>(image.pe().dos_header().e_lfanew, kMaxSearched)));
}

}  // namespace lumen
