// Delay-load import directory: 32-byte descriptors up to the one whose DLL
// name is 0, each with its name table read like an import lookup table. When
// a descriptor's Attributes bit 0 is set its address fields are RVAs; when it
// is clear (the form of old linkers) they are VAs, and the name table's
// entries too, so the image base is taken off each of them.
#include <algorithm>
#include <cstring>

#include "pecoff/directory_readers.h"
#include "pecoff/limits.h"

namespace pecoff::detail {

namespace {

constexpr uint32_t kDescriptorSize = 32;

// An address field as an RVA: as stored in the RVA form, less the image base
// in the VA form; nothing for 0 and for a VA below the image base or beyond
// 4 GiB above it.
std::optional<uint32_t> to_rva(uint64_t value, bool rva_based, uint64_t image_base) {
    if (value == 0) return std::nullopt;
    if (rva_based) return uint32_t(value);
    if (value < image_base || value - image_base > UINT32_MAX) return std::nullopt;
    return uint32_t(value - image_base);
}

void read_functions(const ReadInput& in, DelayImportDescriptor& d, size_t index, uint32_t& total, uint32_t max_total) {
    ImageView& view = in.view;
    const bool plus = in.optional.is_pe32_plus();
    const uint32_t width = plus ? 8 : 4;
    const uint64_t ordinal_flag = plus ? (uint64_t(1) << 63) : uint64_t(0x80000000u);
    const std::string which = "delay import descriptor " + std::to_string(index);
    // The name table names the functions; without one, nothing names them.
    if (!d.import_name_table_rva) {
        view.warn(which + ": no name table (ImportNameTableRVA " + hex(d.import_name_table) + "); no functions read");
        return;
    }
    const uint32_t table = *d.import_name_table_rva;
    const uint32_t iat = d.import_address_table_rva.value_or(0);
    for (uint32_t i = 0;; ++i) {
        if (i == limits::kMaxImportsPerDll || total >= max_total) {
            view.warn(which + ": more functions than the " +
                      std::to_string(i == limits::kMaxImportsPerDll ? limits::kMaxImportsPerDll : max_total) +
                      " read; the rest is skipped");
            return;
        }
        uint8_t raw[8];
        const uint64_t rva = uint64_t(table) + uint64_t(i) * width;
        if (!view.read_rva(rva, width, raw)) {
            view.warn(which + ": name table at RVA " + hex(rva) +
                      " runs out of the file without a terminator; the rest is skipped");
            return;
        }
        const uint64_t value = plus ? le64(raw) : le32(raw);
        if (value == 0) return;
        DelayImportFunction f;
        f.name_table_value = value;
        f.iat_rva = uint32_t(iat + uint64_t(i) * width);
        if (value & ordinal_flag) {
            f.by_ordinal = true;
            f.ordinal = uint16_t(value & 0xFFFF);
        } else {
            const auto entry = to_rva(value, d.rva_based(), in.optional.image_base);
            const auto hint = entry ? view.u16_rva(*entry) : std::nullopt;
            auto name = hint ? view.cstring_rva(uint64_t(*entry) + 2, limits::kMaxNameLength) : std::nullopt;
            if (!name) {
                view.warn(which + ": hint/name entry " + hex(value) + (d.rva_based() ? "" : " (a VA)") +
                          " is outside every section and the headers; function " + std::to_string(i) + " skipped");
                continue;
            }
            f.hint = *hint;
            f.name = std::move(*name);
            f.name_rva = *entry + 2;
        }
        if (!view.charge(sizeof(DelayImportFunction) + f.name.size())) {
            view.warn(which + ": parse memory budget exhausted; the rest is skipped");
            total = max_total;
            return;
        }
        d.functions.push_back(std::move(f));
        ++total;
    }
}

}  // namespace

void read_delay_imports(const ReadInput& in, DelayImportsResult& out) {
    ImageView& view = in.view;
    const DataDirectory dir = in.directory(DIR_DELAY_IMPORT);
    if (dir.virtual_address == 0) return;
    if (!view.map(dir.virtual_address)) {
        view.warn("delay import directory at RVA " + hex(dir.virtual_address) +
                  " is outside every section and the headers; skipped");
        return;
    }
    out.present = true;
    const uint64_t base = in.optional.image_base;
    const uint64_t slots = view.file_size() / (in.optional.is_pe32_plus() ? 8 : 4);
    const uint32_t max_total = uint32_t(std::min<uint64_t>(limits::kMaxImports, slots));
    uint32_t total = 0;
    for (uint32_t index = 0;; ++index) {
        if (index == limits::kMaxDelayImportDescriptors) {
            view.warn("more than " + std::to_string(limits::kMaxDelayImportDescriptors) +
                      " delay import descriptors; the rest is skipped");
            break;
        }
        const uint64_t at = uint64_t(dir.virtual_address) + uint64_t(index) * kDescriptorSize;
        uint8_t raw[kDescriptorSize];
        if (!view.read_rva(at, kDescriptorSize, raw)) {
            view.warn("delay import descriptors run out of the file at RVA " + hex(at) + " without a terminator");
            break;
        }
        DelayImportDescriptor d;
        d.attributes = le32(raw);
        d.dll_name_address = le32(raw + 4);
        d.module_handle = le32(raw + 8);
        d.import_address_table = le32(raw + 12);
        d.import_name_table = le32(raw + 16);
        d.bound_import_address_table = le32(raw + 20);
        d.unload_information_table = le32(raw + 24);
        d.time_date_stamp = le32(raw + 28);
        // The list ends at the all-zero descriptor; one with other fields set
        // but no DLL name ends it too, as nothing could load it.
        if (d.dll_name_address == 0) {
            static const uint8_t zero[kDescriptorSize] = {};
            if (std::memcmp(raw, zero, kDescriptorSize) != 0)
                view.warn("delay import descriptor " + std::to_string(index) + " at RVA " + hex(at) +
                          " has DllNameRVA 0 but other fields set; the list ends there");
            break;
        }
        const bool rva = d.rva_based();
        d.dll_name_rva = to_rva(d.dll_name_address, rva, base);
        d.module_handle_rva = to_rva(d.module_handle, rva, base);
        d.import_address_table_rva = to_rva(d.import_address_table, rva, base);
        d.import_name_table_rva = to_rva(d.import_name_table, rva, base);
        d.bound_import_address_table_rva = to_rva(d.bound_import_address_table, rva, base);
        d.unload_information_table_rva = to_rva(d.unload_information_table, rva, base);
        if (!rva && !d.dll_name_rva)
            view.warn("delay import descriptor " + std::to_string(index) +
                      ": Attributes bit 0 is clear, so its "
                      "fields are VAs, but DllNameRVA " +
                      hex(d.dll_name_address) + " is below the image base " + hex(base));
        auto name = d.dll_name_rva ? view.cstring_rva(*d.dll_name_rva, limits::kMaxNameLength) : std::nullopt;
        if (!name) {
            view.warn("delay import descriptor " + std::to_string(index) + ": DLL name " + hex(d.dll_name_address) +
                      " is outside every section and the headers; its name is left empty");
        }
        if (!view.charge(sizeof(DelayImportDescriptor) + (name ? name->size() : 0))) {
            view.warn("delay import descriptors: parse memory budget exhausted; the rest is skipped");
            break;
        }
        d.dll_name = name.value_or(std::string());
        read_functions(in, d, index, total, max_total);
        out.descriptors.push_back(std::move(d));
    }
    note_zero_read(view, "delay import directory");
}

}  // namespace pecoff::detail
