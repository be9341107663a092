// Directories that hold a value rather than a structure: the architecture
// entry (index 7, reserved: both fields must be 0), the global pointer
// (index 8: the RVA of the value for the global pointer register; its size
// must be 0), the import address table (index 12) and the last entry
// (index 15, reserved: both must be 0). Also the extended DLL
// characteristics a debug directory entry of type 20 holds.
#include <algorithm>

#include "pecoff/directory_readers.h"
#include "pecoff/limits.h"

namespace pecoff::detail {

// Copies four directory entries into `out` and checks each one after copying it, so the values
// from the file are kept even when they earn a warning. An entry the header does not have leaves
// its fields in `out` untouched.
void read_value_directories(const ReadInput& in, ValueDirectoriesResult& out) {
    ImageView& view = in.view;
    const auto& dirs = in.optional.data_directories;
    auto must_be_zero = [&](const char* what, unsigned index, const char* field, uint32_t value) {
        if (value)
            view.warn(std::string(what) + " directory (entry " + std::to_string(index) + "): " + field + " is " +
                      hex(value) + " where it must be 0");
    };
    // The list may hold fewer entries than the format names, so each index is tested against its
    // size before use. With 7 entries the last index is 6, and the architecture entry at 7 is
    // passed over.
    if (DIR_ARCHITECTURE < dirs.size()) {
        const DataDirectory d = dirs[DIR_ARCHITECTURE];
        out.architecture_rva = d.virtual_address;
        out.architecture_size = d.size;
        must_be_zero("architecture", DIR_ARCHITECTURE, "VirtualAddress", d.virtual_address);
        must_be_zero("architecture", DIR_ARCHITECTURE, "Size", d.size);
    }
    if (DIR_GLOBALPTR < dirs.size()) {
        const DataDirectory d = dirs[DIR_GLOBALPTR];
        out.global_ptr_rva = d.virtual_address;
        out.global_ptr_size = d.size;
        must_be_zero("global pointer", DIR_GLOBALPTR, "Size", d.size);
        // An RVA of 0 stands for no global pointer and is not looked up.
        if (d.virtual_address && !view.map(d.virtual_address))
            view.warn("global pointer RVA " + hex(d.virtual_address) + " is outside every section and the headers");
    }
    if (DIR_IAT < dirs.size()) {
        const DataDirectory d = dirs[DIR_IAT];
        out.iat_rva = d.virtual_address;
        out.iat_size = d.size;
        // Here `readable` serves as the count of declared bytes the image holds, so a shortfall is
        // what earns the warning. A size of 0 cannot fall short.
        if (d.virtual_address && view.readable(d.virtual_address, d.size) < d.size)
            view.warn("import address table directory at RVA " + hex(d.virtual_address) + " declares " + hex(d.size) +
                      " bytes; the image holds " + hex(view.readable(d.virtual_address, d.size)) + " of them");
    }
    if (DIR_RESERVED < dirs.size()) {
        const DataDirectory d = dirs[DIR_RESERVED];
        out.reserved_rva = d.virtual_address;
        out.reserved_size = d.size;
        must_be_zero("reserved", DIR_RESERVED, "VirtualAddress", d.virtual_address);
        must_be_zero("reserved", DIR_RESERVED, "Size", d.size);
    }
}

// Walks the debug directory up to its first entry of type 20 and stops there, whether or not that
// entry yields a value. `out.value` is set only after all 4 bytes were read; in every other case
// it is left as it came in.
void read_ex_dll_characteristics(const ReadInput& in, ExDllCharacteristicsResult& out) {
    constexpr uint32_t kEntry = 28;
    constexpr uint32_t kTypeExDllCharacteristics = 20;
    ImageView& view = in.view;
    const DataDirectory dir = in.directory(DIR_DEBUG);
    if (dir.virtual_address == 0) return;
    // The division drops a partial entry at the end: a size of 60 gives 2 entries, and the last 4
    // bytes are ignored.
    const uint64_t declared = dir.size / kEntry;
    const uint64_t wanted = std::min<uint64_t>(declared, limits::kMaxDebugEntries);
    const uint64_t count = view.readable(dir.virtual_address, wanted * kEntry) / kEntry;
    // Compared with the capped `wanted`, not with `declared`, so a directory cut only by the limit
    // gives no warning here. If 3 entries are wanted but 60 of their 84 bytes are readable,
    // `count` is 2 and the warning appears.
    if (count < wanted)
        view.warn("debug directory at RVA " + hex(dir.virtual_address) + " declares " + std::to_string(declared) +
                  " entries; the image holds " + std::to_string(count));
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t e[kEntry];
        if (!view.read_rva(dir.virtual_address + i * kEntry, kEntry, e)) break;
        if (le32(e + 12) != kTypeExDllCharacteristics) continue;
        const uint32_t size = le32(e + 16);
        const uint32_t address = le32(e + 20);
        const uint32_t pointer = le32(e + 24);
        const std::string which = "debug entry " + std::to_string(i) + " (extended DLL characteristics)";
        if (size < 4) {
            view.warn(which + ": SizeOfData " + std::to_string(size) + " is too small for its 4-byte value");
            break;
        }
        // The data is read where the image maps it, else at its file offset.
        uint8_t value[4];
        // A nonzero address alone decides where to read. When the read at that RVA fails, the file
        // offset is not tried in its place.
        if (address ? !view.read_rva(address, 4, value) : !view.read(pointer, 4, value)) {
            view.warn(which + ": its data at " + (address ? "RVA " + hex(address) : "offset " + hex(pointer)) +
                      " is not in the file");
            break;
        }
        out.value = le32(value);
        break;
    }
    // Reached by every way out of the loop, but not by the early return for an absent directory.
    note_zero_read(view, "debug directory");
}

}  // namespace pecoff::detail
