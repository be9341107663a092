// Export directory: the address table in order, names attached through the
// name ordinal table (every name, several per slot when given), forwarders
// recognised by an address inside the directory itself.
#include <algorithm>
#include <vector>

#include "pecoff/image_view.h"
#include "pecoff/limits.h"

namespace pecoff::detail {

namespace {

// Reads `count` little-endian values of `width` bytes at `rva`, or as many as
// the file backs (the rest of a table that leaves the file is skipped).
std::vector<uint32_t> read_table(ImageView& view, uint32_t rva, uint32_t count, uint32_t width, const char* what) {
    std::vector<uint32_t> values;
    if (count == 0) return values;
    const uint64_t wanted = std::min<uint64_t>(count, limits::kMaxExports);
    const uint64_t n = view.readable(rva, wanted * width) / width;
    if (n < count)
        view.warn(std::string("export ") + what + " at RVA " + hex(rva) + " declares " + std::to_string(count) +
                  " entries; " + std::to_string(n) + " read");
    if (n == 0 || !view.charge(n * sizeof(uint32_t))) return values;
    std::vector<uint8_t> raw(n * width);
    if (!view.read_rva(rva, raw.size(), raw.data())) return values;
    values.resize(n);
    for (uint64_t i = 0; i < n; ++i) values[i] = width == 4 ? le32(&raw[i * 4]) : le16(&raw[i * 2]);
    return values;
}

}  // namespace

bool parse_exports(ParseInput& in, const DataDirectory& dir, ExportDirectory& out) {
    ImageView& view = in.view;
    if (dir.virtual_address == 0) return false;
    uint8_t raw[40];
    if (!view.read_rva(dir.virtual_address, sizeof raw, raw)) {
        // A directory whose header is not in the file counts as no export directory.
        view.warn("export directory at RVA " + hex(dir.virtual_address) +
                  " is outside every section and the headers (not in the file); skipped");
        return false;
    }
    out.characteristics = le32(raw);
    out.time_date_stamp = le32(raw + 4);
    const uint32_t name_rva = le32(raw + 12);
    out.ordinal_base = le32(raw + 16);
    out.number_of_functions = le32(raw + 20);
    out.number_of_names = le32(raw + 24);
    const uint32_t functions_rva = le32(raw + 28);
    const uint32_t names_rva = le32(raw + 32);
    const uint32_t ordinals_rva = le32(raw + 36);
    // An unreadable DLL name leaves it empty.
    out.dll_name = view.cstring_rva(name_rva, limits::kMaxNameLength).value_or(std::string());

    const std::vector<uint32_t> addresses = read_table(view, functions_rva, out.number_of_functions, 4, "address table");
    const std::vector<uint32_t> name_rvas = read_table(view, names_rva, out.number_of_names, 4, "name table");
    const std::vector<uint32_t> ordinals = read_table(view, ordinals_rva, out.number_of_names, 2, "name ordinal table");

    // Names: each entry of the name table names the address-table slot its
    // ordinal gives, and a slot may have several names, as the Windows loader
    // resolves them (a lookup by any of them finds the slot). A name whose
    // ordinal points past the address table is skipped.
    struct Named {
        uint32_t slot;
        uint32_t index;  // in the name table
    };
    std::vector<Named> named;
    const size_t listed = std::min(name_rvas.size(), ordinals.size());
    if (view.charge(listed * sizeof(Named))) {
        named.reserve(listed);
        for (size_t i = 0; i < listed; ++i) {
            if (ordinals[i] < addresses.size())
                named.push_back({ordinals[i], uint32_t(i)});
            else
                view.warn("export name " + std::to_string(i) + " has ordinal index " + std::to_string(ordinals[i]) +
                          ", past the " + std::to_string(addresses.size()) + " entries of the address table; skipped");
        }
        std::stable_sort(named.begin(), named.end(), [](const Named& a, const Named& b) { return a.slot < b.slot; });
    }

    // Symbols in address-table order: one per name of a slot (in name-table
    // order), with the slot's ordinal and address even when that address is
    // 0; a slot without a name is listed once unless its address is 0 (a gap
    // between ordinals).
    const uint64_t dir_end = uint64_t(dir.virtual_address) + dir.size;
    size_t next = 0;
    for (size_t i = 0; i < addresses.size(); ++i) {
        ExportSymbol symbol;
        symbol.ordinal = out.ordinal_base + uint32_t(i);
        symbol.address = addresses[i];
        if (addresses[i] >= dir.virtual_address && addresses[i] < dir_end) {
            // A forwarder string that is not in the image leaves a plain export.
            symbol.forwarder = view.cstring_rva(addresses[i], limits::kMaxNameLength);
        }
        std::vector<ExportSymbol> rows;
        for (; next < named.size() && named[next].slot == i; ++next) {
            const uint32_t rva = name_rvas[named[next].index];
            auto name = view.cstring_rva(rva, limits::kMaxNameLength);
            if (!name) {
                view.warn("export name " + std::to_string(named[next].index) + " at RVA " + hex(rva) +
                          " is outside every section and the headers; skipped");
                continue;
            }
            rows.push_back(symbol);
            rows.back().name = std::move(name);
            rows.back().name_rva = rva;
        }
        if (rows.empty() && addresses[i] != 0) rows.push_back(std::move(symbol));
        for (ExportSymbol& row : rows) {
            const uint64_t cost = sizeof(ExportSymbol) + (row.name ? row.name->size() : 0) +
                                  (row.forwarder ? row.forwarder->size() : 0);
            if (!view.charge(cost)) {
                view.warn("exports: parse memory budget exhausted; the rest is skipped");
                note_zero_read(view, "export directory");
                return true;
            }
            out.symbols.push_back(std::move(row));
        }
    }
    note_zero_read(view, "export directory");
    return true;
}

}  // namespace pecoff::detail
