/*
 * Reads the fixed directory record first, then follows the callback address stored in it.
 * parse_tls_directory picks the 32-bit or 64-bit layout, fills a TlsInfo and hands it to
 * read_callbacks, which appends to it. An unreadable record gives no result, while an unreadable
 * callback list still returns the record, with an empty list.
 */
#include "model/tls_directory.h"

#include "core/byte_view.h"

namespace lumen {
namespace {

QString hex(uint64_t v) { return QStringLiteral("0x") + QString::number(v, 16).toUpper(); }

void note(QStringList* notes, const QString& line) {
    if (notes) notes->append(line);
}

void read_callbacks(const ImageReader& image, TlsInfo& tls, QStringList* notes) {
    const pecoff::OptionalHeader& optional = image.pe().optional_header();
    const uint64_t base = image.pe().loaded_image_base();
    const unsigned width = optional.is_pe32_plus() ? 8 : 4;
    const uint64_t rva = tls.address_of_callbacks - base;
    // The subtraction above wraps for an address below the base, so this comparison must discard
    // that RVA before the lookup. With base 0x140000000, address 0x140003000 gives RVA 0x3000.
    const auto bytes = tls.address_of_callbacks >= base
                           ? image.mapped(rva, uint64_t(kMaxTlsCallbacks) * width)
                           : std::nullopt;
    if (!bytes || uint64_t(bytes->size()) < width) {
        note(notes, QStringLiteral("TLS directory: AddressOfCallBacks %1 (image base %2) is not in the mapped image; "
                                   "no callbacks read")
                        .arg(hex(tls.address_of_callbacks), hex(base)));
        return;
    }
    const ByteView list(*bytes);
    // Up to the terminating zero, within the section (and the ceiling).
    for (uint64_t at = 0; list.has(at, width); at += width) {
        const uint64_t address = width == 8 ? *list.u64(at) : *list.u32(at);
        if (address == 0) return;
        tls.callbacks.append(address);
    }
    // Reached only when the loop runs out of whole entries, since a zero entry returns first.
    tls.callbacks_cut = true;
}

}  // namespace

std::optional<TlsInfo> parse_tls_directory(const ImageReader& image, QStringList* notes) {
    const auto dir = image.directory(9);
    if (!dir || dir->virtual_address == 0) return std::nullopt;
    const bool wide = image.pe().optional_header().is_pe32_plus();
    // Four address-sized fields and two 32-bit ones: 4 * 8 + 8 = 40 bytes, or 4 * 4 + 8 = 24. The
    // unchecked reads below rely on getting all of them.
    const auto bytes = image.at_rva(dir->virtual_address, wide ? 40 : 24);
    if (!bytes) {
        note(notes, QStringLiteral("TLS directory at RVA %1: its %2 bytes are not all in the mapped image; not read")
                        .arg(hex(dir->virtual_address))
                        .arg(wide ? 40 : 24));
        return std::nullopt;
    }
    const ByteView d(*bytes);
    TlsInfo tls;
    if (wide) {
        tls.start_of_raw_data = *d.u64(0);
        tls.end_of_raw_data = *d.u64(8);
        tls.address_of_index = *d.u64(16);
        tls.address_of_callbacks = *d.u64(24);
        tls.size_of_zero_fill = *d.u32(32);
        tls.characteristics = *d.u32(36);
    } else {
        tls.start_of_raw_data = *d.u32(0);
        tls.end_of_raw_data = *d.u32(4);
        tls.address_of_index = *d.u32(8);
        tls.address_of_callbacks = *d.u32(12);
        tls.size_of_zero_fill = *d.u32(16);
        tls.characteristics = *d.u32(20);
    }
    if (tls.address_of_callbacks != 0) read_callbacks(image, tls, notes);
    return tls;
}

}  // namespace lumen
