/*
 * Reads the 72-byte CLR header that data directory 14 points to, then follows its metadata RVA to
 * the version string. An absent directory or unreadable header gives nothing at all, while
 * unreadable metadata leaves just the version string empty.
 */
#include "model/clr_header.h"

#include "core/byte_view.h"

namespace lumen {
namespace {

constexpr uint32_t kHeaderSize = 72;
constexpr uint32_t kMetadataSignature = 0x424A5342;  // "BSJB"
constexpr uint32_t kMaxVersionLength = 255;

// The stored length is capped, and the text ends at its first NUL because the length may count
// padding: a length of 12 over "v4.0.30319" and two NULs gives 10 characters.
QString metadata_version(const ImageReader& image, uint32_t rva) {
    // Signature, major and minor version, reserved word, string length.
    const auto root = image.at_rva(rva, 16);
    if (!root) return {};
    const ByteView r(*root);
    if (*r.u32(0) != kMetadataSignature) return {};
    const uint32_t length = std::min(*r.u32(12), kMaxVersionLength);
    // Widened before adding, so an RVA near the 32-bit limit cannot wrap to a low address.
    const auto text = image.at_rva(uint64_t(rva) + 16, length);
    if (!text) return {};
    const qsizetype used = text->indexOf('\0');
    return QString::fromUtf8(text->constData(), used < 0 ? text->size() : used);
}

}  // namespace

QStringList ClrInfo::flag_names() const {
    static const struct {
        uint32_t bit;
        const char* name;
    } kFlags[] = {
        {0x1, "IL only"},          {0x2, "32-bit required"},       {0x4, "IL library"},
        {0x8, "strong-name signed"}, {0x10, "native entry point"}, {0x10000, "track debug data"},
        {0x20000, "32-bit preferred"},
    };
    QStringList names;
    for (const auto& f : kFlags)
        if (flags & f.bit) names.append(QString::fromLatin1(f.name));
    return names;
}

std::optional<ClrInfo> parse_clr_header(const ImageReader& image) {
    const auto dir = image.directory(14);
    if (!dir || dir->virtual_address == 0) return std::nullopt;
    // The unchecked dereferences below rely on these bytes being present.
    const auto bytes = image.at_rva(dir->virtual_address, kHeaderSize);
    if (!bytes) return std::nullopt;
    const ByteView h(*bytes);
    ClrInfo clr;
    clr.major_runtime_version = *h.u16(4);
    clr.minor_runtime_version = *h.u16(6);
    clr.metadata_rva = *h.u32(8);
    clr.metadata_size = *h.u32(12);
    clr.flags = *h.u32(16);
    clr.entry_point = *h.u32(20);
    if (clr.metadata_rva != 0) clr.metadata_version = metadata_version(image, clr.metadata_rva);
    return clr;
}

}  // namespace lumen
