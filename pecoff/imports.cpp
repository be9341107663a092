// Import directory: descriptors up to the first whose Name or FirstThunk is
// 0, each with its DLL name and its thunks (import lookup table, or the import
// address table when the lookup table is absent), as the Windows loader walks
// them.
#include <algorithm>
#include <cstring>

#include "pecoff/image_view.h"
#include "pecoff/limits.h"

namespace pecoff::detail {

namespace {

constexpr uint32_t kDescriptorSize = 20;

// Reads the thunks of one descriptor. A thunk table that leaves the file ends
// the walk of that DLL (skip); so do the ceilings and the budget.
void read_thunks(ParseInput& in, ImportDescriptor& d, size_t index, uint32_t& total, uint32_t max_total) {
    ImageView& view = in.view;
    const uint32_t width = in.pe32_plus ? 8 : 4;
    // Names come from the import lookup table (OriginalFirstThunk); without
    // one, the Windows loader reads the import address table (FirstThunk) in
    // its place, and so do we when the lookup table is not in the image.
    // When the descriptor is bound (TimeDateStamp not 0) the address table may
    // hold resolved addresses instead, which name nothing.
    uint32_t table = d.original_first_thunk;
    if (!table || !view.map(table)) {
        if (table)
            view.warn("import descriptor " + std::to_string(index) + ": OriginalFirstThunk " + hex(table) +
                      " is outside every section and the headers; names read from FirstThunk " + hex(d.first_thunk));
        else
            view.warn("import descriptor " + std::to_string(index) + ": OriginalFirstThunk is 0; names read from " +
                      "FirstThunk " + hex(d.first_thunk) + ", as the Windows loader does");
        table = d.first_thunk;
    }
    const bool bound_addresses = table == d.first_thunk && d.time_date_stamp != 0;
    const uint64_t ordinal_flag = in.pe32_plus ? (uint64_t(1) << 63) : uint64_t(0x80000000u);
    for (uint32_t i = 0;; ++i) {
        if (i == limits::kMaxImportsPerDll || total >= max_total) {
            view.warn("import descriptor " + std::to_string(index) + ": more thunks than the " +
                      std::to_string(i == limits::kMaxImportsPerDll ? limits::kMaxImportsPerDll : max_total) +
                      " read; the rest is skipped");
            return;
        }
        uint8_t raw[8];
        const uint64_t rva = uint64_t(table) + uint64_t(i) * width;
        if (!view.read_rva(rva, width, raw)) {
            view.warn("import descriptor " + std::to_string(index) + ": thunk table at RVA " + hex(rva) +
                      " runs out of the file without a terminator; the rest is skipped");
            return;
        }
        const uint64_t value = in.pe32_plus ? le64(raw) : le32(raw);
        if (value == 0) return;
        ImportThunk thunk;
        thunk.iat_address = in.image_base + uint64_t(d.first_thunk) + uint64_t(i) * width;
        if (value & ordinal_flag) {
            // The ordinal is the low 16 bits, whatever they hold (0 included).
            thunk.by_ordinal = true;
            thunk.ordinal = uint16_t(value & 0xFFFF);
        } else {
            // Bits 30..0 hold the RVA of the hint/name entry.
            const uint64_t entry = value & 0x7FFFFFFFu;
            const auto hint = view.u16_rva(entry);
            const auto name = hint ? view.cstring_rva(entry + 2, limits::kMaxNameLength) : std::nullopt;
            if (!name && bound_addresses) {
                // A bound address names nothing; without a lookup table the
                // slot has no name to show.
                view.warn("import descriptor " + std::to_string(index) + ": thunk " + std::to_string(i) +
                          " holds the bound address " + hex(value) + " and the descriptor has no lookup table; skipped");
                continue;
            }
            if (!name) {
                // An unreadable hint/name entry drops that thunk only.
                view.warn("import descriptor " + std::to_string(index) + ": hint/name entry at RVA " + hex(entry) +
                          " is outside every section and the headers; thunk " + std::to_string(i) + " skipped");
                continue;
            }
            thunk.hint = *hint;
            thunk.name = std::move(*name);
            thunk.name_rva = uint32_t(entry + 2);
        }
        if (!view.charge(sizeof(ImportThunk) + thunk.name.size())) {
            view.warn("import descriptor " + std::to_string(index) + ": parse memory budget exhausted; the rest is skipped");
            total = max_total;
            return;
        }
        d.thunks.push_back(std::move(thunk));
        ++total;
    }
}

}  // namespace

bool parse_imports(ParseInput& in, const DataDirectory& dir, std::vector<ImportDescriptor>& out) {
    ImageView& view = in.view;
    if (dir.virtual_address == 0) return false;
    if (!view.map(dir.virtual_address)) {
        // A directory outside the file counts as no import directory.
        view.warn("import directory at RVA " + hex(dir.virtual_address) +
                  " is outside every section and the headers; skipped");
        return false;
    }
    // Each thunk of a real file has its own slot in the file, so a file holds
    // no more of them than its size in slots; more only comes from
    // descriptors sharing tables.
    const uint64_t slots = view.file_size() / (in.pe32_plus ? 8 : 4);
    const uint32_t max_total = uint32_t(std::min<uint64_t>(limits::kMaxImports, slots));
    uint32_t total = 0;
    for (uint32_t index = 0;; ++index) {
        if (index == limits::kMaxImportDescriptors) {
            view.warn("more than " + std::to_string(limits::kMaxImportDescriptors) +
                      " import descriptors; the rest is skipped");
            break;
        }
        const uint64_t at = uint64_t(dir.virtual_address) + uint64_t(index) * kDescriptorSize;
        uint8_t raw[kDescriptorSize];
        if (!view.read_rva(at, kDescriptorSize, raw)) {
            // No terminator before the bytes end: keep what was read.
            view.warn("import descriptors run out of the file at RVA " + hex(at) + " without a terminator");
            break;
        }
        ImportDescriptor d;
        d.original_first_thunk = le32(raw);
        d.time_date_stamp = le32(raw + 4);
        d.forwarder_chain = le32(raw + 8);
        d.name_rva = le32(raw + 12);
        d.first_thunk = le32(raw + 16);
        // The Windows loader stops at the first descriptor whose Name or
        // FirstThunk is 0, whatever its other fields hold.
        if (d.name_rva == 0 || d.first_thunk == 0) {
            static const uint8_t zero[kDescriptorSize] = {};
            if (std::memcmp(raw, zero, kDescriptorSize) != 0)
                view.warn("import descriptor " + std::to_string(index) + " at RVA " + hex(at) + " has " +
                          (d.name_rva ? "FirstThunk" : "Name") + " 0: the list ends there, as in the Windows loader");
            break;
        }
        auto name = view.cstring_rva(d.name_rva, limits::kMaxNameLength);
        if (!name) {
            // A descriptor whose DLL name is not in the file is skipped whole.
            view.warn("import descriptor " + std::to_string(index) + ": DLL name at RVA " + hex(d.name_rva) +
                      " is outside every section and the headers; descriptor skipped");
            continue;
        }
        if (!view.charge(sizeof(ImportDescriptor) + name->size())) {
            view.warn("import descriptors: parse memory budget exhausted; the rest is skipped");
            break;
        }
        d.dll_name = std::move(*name);
        read_thunks(in, d, index, total, max_total);
        out.push_back(std::move(d));
    }
    note_zero_read(view, "import directory");
    return true;
}

}  // namespace pecoff::detail
