#include "model/tls_directory.h"

#include "core/byte_view.h"

namespace lumen {
namespace {

void read_callbacks(const ImageReader& image, TlsInfo& tls) {
    const pecoff::OptionalHeader& optional = image.pe().optional_header();
    const uint64_t base = optional.image_base;
    if (tls.address_of_callbacks < base) return;
    const uint64_t rva = tls.address_of_callbacks - base;
    const unsigned width = optional.is_pe32_plus() ? 8 : 4;
    const auto bytes = image.in_section(rva, uint64_t(kMaxTlsCallbacks) * width);
    if (!bytes) return;
    const ByteView list(*bytes);
    // Up to the terminating zero, within the section (and the ceiling).
    for (uint64_t at = 0; list.has(at, width); at += width) {
        const uint64_t address = width == 8 ? *list.u64(at) : *list.u32(at);
        if (address == 0) return;
        tls.callbacks.append(address);
    }
    tls.callbacks_cut = true;
}

}  // namespace

std::optional<TlsInfo> parse_tls_directory(const ImageReader& image) {
    const auto dir = image.directory(9);
    if (!dir || dir->virtual_address == 0) return std::nullopt;
    const bool wide = image.pe().optional_header().is_pe32_plus();
    const auto bytes = image.at_rva(dir->virtual_address, wide ? 40 : 24);
    if (!bytes) return std::nullopt;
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
    if (tls.address_of_callbacks != 0) read_callbacks(image, tls);
    return tls;
}

}  // namespace lumen
