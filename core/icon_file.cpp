#include "core/icon_file.h"

#include <QtEndian>
#include <algorithm>
#include <cstdint>
#include <optional>

namespace lumen {
namespace {

constexpr int kDirectorySize = 22;
constexpr qsizetype kInfoHeaderSize = 40;  // BITMAPINFOHEADER; later versions are longer
constexpr qsizetype kPngHeaderEnd = 24;    // signature, IHDR length and type, width, height

struct Entry {
    uint32_t width = 256;
    uint32_t height = 256;
    uint32_t colours = 0;
    uint16_t bits = 32;
};

// The directory stores a dimension in one byte, 0 standing for 256 (and, as
// written by common tools, anything larger).
uint8_t dimension_byte(uint32_t value) { return value < 256 ? uint8_t(value) : 0; }

bool is_dib_bit_count(uint16_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Reads the entry of a bitmap icon; callers pass data of any length.
std::optional<Entry> dib_entry(const QByteArray& data) {
    if (data.size() < kInfoHeaderSize) return std::nullopt;
    const uchar* header = reinterpret_cast<const uchar*>(data.constData());
    // Only the first 40 bytes are read, so a longer header size need not fit the data.
    if (qFromLittleEndian<uint32_t>(header) < kInfoHeaderSize) return std::nullopt;
    const int32_t width = qFromLittleEndian<int32_t>(header + 4);
    const int32_t height = qFromLittleEndian<int32_t>(header + 8);  // image and AND mask
    const uint16_t bits = qFromLittleEndian<uint16_t>(header + 14);
    const uint32_t colours_used = qFromLittleEndian<uint32_t>(header + 32);
    if (width <= 0 || height < 2 || !is_dib_bit_count(bits)) return std::nullopt;
    Entry entry;
    entry.width = uint32_t(width);
    entry.height = uint32_t(height / 2);
    entry.bits = bits;
    if (bits <= 8) entry.colours = colours_used != 0 ? colours_used : 1u << bits;
    if (entry.colours >= 256) entry.colours = 0;
    return entry;
}

std::optional<Entry> png_entry(const QByteArray& data) {
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (data.size() < kPngHeaderEnd || !data.startsWith(signature) || data.mid(12, 4) != "IHDR") {
        return std::nullopt;
    }
    const uchar* header = reinterpret_cast<const uchar*>(data.constData());
    Entry entry;
    entry.width = qFromBigEndian<uint32_t>(header + 16);
    entry.height = qFromBigEndian<uint32_t>(header + 20);
    return entry;
}

}  // namespace

QByteArray icon_file(const QByteArray& data) {
    Entry entry;
    if (const auto png = png_entry(data)) {
        entry = *png;
    } else if (const auto dib = dib_entry(data)) {
        entry = *dib;
    }
    QByteArray bytes(kDirectorySize, '\0');
    uchar* out = reinterpret_cast<uchar*>(bytes.data());
    qToLittleEndian<uint16_t>(1, out + 2);  // image type: icon
    qToLittleEndian<uint16_t>(1, out + 4);  // one image
    out[6] = dimension_byte(entry.width);
    out[7] = dimension_byte(entry.height);
    out[8] = uint8_t(entry.colours);
    qToLittleEndian<uint16_t>(1, out + 10);  // colour planes
    qToLittleEndian<uint16_t>(entry.bits, out + 12);
    // A length beyond 4 GiB cannot be described and saturates.
    qToLittleEndian<uint32_t>(uint32_t(std::min<qsizetype>(data.size(), qsizetype(UINT32_MAX))), out + 14);
    qToLittleEndian<uint32_t>(kDirectorySize, out + 18);
    bytes.append(data);
    return bytes;
}

}  // namespace lumen
