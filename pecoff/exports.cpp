// Export directory: the address table in order, names attached through the
// name ordinal table, forwarders recognised by an address inside the
// directory itself.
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
    const auto span = view.map(rva);
    const uint64_t backed = span ? span->available / width : 0;
    const uint64_t n = std::min<uint64_t>(std::min<uint64_t>(count, backed), limits::kMaxExports);
    if (n < count)
        view.warn(std::string("export ") + what + " at RVA " + hex(rva) + " declares " + std::to_string(count) +
                  " entries; " + std::to_string(n) + " read");
    if (n == 0 || !view.charge(n * sizeof(uint32_t))) return values;
    std::vector<uint8_t> raw(n * width);
    if (!view.read(span->offset, raw.size(), raw.data())) return values;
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
        view.warn("export directory at RVA " + hex(dir.virtual_address) + " is not in the file; skipped");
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

    // Names: the first name given to an address-table slot wins; a name whose
    // ordinal points past the address table, or whose text is not in the
    // file, is skipped.
    std::vector<std::optional<std::string>> names(addresses.size());
    const size_t named = std::min(name_rvas.size(), ordinals.size());
    for (size_t i = 0; i < named; ++i) {
        const uint32_t slot = ordinals[i];
        if (slot >= names.size() || names[slot]) continue;
        auto name = view.cstring_rva(name_rvas[i], limits::kMaxNameLength);
        if (!name) {
            view.warn("export name " + std::to_string(i) + " at RVA " + hex(name_rvas[i]) + " is not in the file; skipped");
            continue;
        }
        if (!view.charge(name->size() + sizeof(std::string))) {
            view.warn("export names: parse memory budget exhausted; the rest is skipped");
            break;
        }
        names[slot] = std::move(name);
    }

    const uint64_t dir_end = uint64_t(dir.virtual_address) + dir.size;
    for (size_t i = 0; i < addresses.size(); ++i) {
        // Empty slots (gaps between ordinals) without a name are not exports.
        if (addresses[i] == 0 && !names[i]) continue;
        ExportSymbol symbol;
        symbol.ordinal = out.ordinal_base + uint32_t(i);
        symbol.address = addresses[i];
        symbol.name = std::move(names[i]);
        if (addresses[i] >= dir.virtual_address && addresses[i] < dir_end) {
            // A forwarder string that is not in the file leaves a plain export.
            symbol.forwarder = view.cstring_rva(addresses[i], limits::kMaxNameLength);
        }
        if (!view.charge(sizeof(ExportSymbol) + (symbol.forwarder ? symbol.forwarder->size() : 0))) {
            view.warn("exports: parse memory budget exhausted; the rest is skipped");
            break;
        }
        out.symbols.push_back(std::move(symbol));
    }
    return true;
}

}  // namespace pecoff::detail
