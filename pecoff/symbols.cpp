// COFF symbol table and string table. PointerToSymbolTable is a file offset;
// NumberOfSymbols counts 18-byte records, the auxiliary records that follow
// a symbol (NumberOfAuxSymbols of them) included. The string table follows
// the last record: a 4-byte size that counts itself, then NUL-terminated
// names. A symbol whose first four name bytes are zero takes its name from
// the string table at the offset in the next four; a section name "/123"
// (or "//" and six base-64 digits, for large offsets) does the same, as the
// image tools write and read them.
#include <algorithm>
#include <cstring>

#include "pecoff/directory_readers.h"
#include "pecoff/limits.h"

namespace pecoff::detail {

namespace {

constexpr uint32_t kRecord = 18;

// The string table offset a section name refers to, or nothing when the name
// is not of the "/123" or "//BASE64" form.
std::optional<uint64_t> long_name_offset(const std::array<uint8_t, 8>& name) {
    if (name[0] != '/') return std::nullopt;
    const size_t length = size_t(std::find(name.begin(), name.end(), uint8_t(0)) - name.begin());
    uint64_t value = 0;
    if (length > 1 && name[1] == '/') {
        if (length == 2) return std::nullopt;
        for (size_t i = 2; i < length; ++i) {
            const uint8_t c = name[i];
            uint64_t digit;
            if (c >= 'A' && c <= 'Z')
                digit = c - 'A';
            else if (c >= 'a' && c <= 'z')
                digit = c - 'a' + 26;
            else if (c >= '0' && c <= '9')
                digit = c - '0' + 52;
            else if (c == '+')
                digit = 62;
            else if (c == '/')
                digit = 63;
            else
                return std::nullopt;
            value = value * 64 + digit;
        }
        return value;
    }
    if (length == 1) return std::nullopt;
    for (size_t i = 1; i < length; ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        value = value * 10 + (name[i] - '0');
    }
    return value;
}

}  // namespace

void read_symbol_table(const ReadInput& in, SymbolTableResult& out) {
    ImageView& view = in.view;
    const uint64_t at = in.coff.pointer_to_symbol_table;
    out.declared_count = in.coff.number_of_symbols;
    out.section_long_names.resize(in.sections.size());
    const uint64_t file_size = view.file_size();
    if (at != 0 && at >= file_size)
        view.warn("COFF symbol table at offset " + hex(at) + " is past the end of the file (size " + hex(file_size) +
                  "); skipped");
    if (at != 0 && at < file_size) {
        out.present = true;
        const uint64_t held = (file_size - at) / kRecord;
        out.records_read = uint32_t(std::min<uint64_t>(out.declared_count, held));
        if (out.records_read < out.declared_count)
            view.warn("COFF symbol table at offset " + hex(at) + ": NumberOfSymbols is " +
                      std::to_string(out.declared_count) + " but the file holds " + std::to_string(out.records_read) +
                      " records from there; those are read");
        else
            out.string_table_offset = at + uint64_t(out.declared_count) * kRecord;
    }
    // The string table, when the whole symbol table is in the file.
    uint64_t strings_end = 0;
    if (out.string_table_offset) {
        const uint64_t s = *out.string_table_offset;
        uint8_t size[4];
        if (s + 4 <= file_size && view.read(s, 4, size)) {
            out.string_table_size = le32(size);
            strings_end = s + out.string_table_size;
            if (strings_end > file_size) {
                view.warn("COFF string table at offset " + hex(s) + " declares " + hex(out.string_table_size) +
                          " bytes; the file ends at " + hex(file_size));
                strings_end = file_size;
            }
        } else {
            out.string_table_offset.reset();
        }
    }
    uint64_t bad_long_names = 0;
    auto string_at = [&](uint64_t offset) -> std::optional<std::string> {
        // Offsets count from the start of the table, its size field included.
        if (!out.string_table_offset || offset < 4) return std::nullopt;
        return view.cstring(*out.string_table_offset + offset, strings_end, limits::kMaxNameLength);
    };

    // Symbols, in chunks of records; auxiliary records are skipped. The
    // records are charged up front, long names as they are read.
    uint32_t to_read = out.records_read;
    if (!view.charge(uint64_t(to_read) * sizeof(CoffSymbol))) {
        view.warn("COFF symbols: parse memory budget exhausted; none read");
        to_read = 0;
    }
    out.symbols.reserve(to_read);
    constexpr uint32_t kChunk = 4096;
    std::vector<uint8_t> raw;
    uint32_t skip = 0;
    bool stop = false;
    for (uint32_t first = 0; first < to_read && !stop; first += kChunk) {
        const uint32_t n = std::min(kChunk, to_read - first);
        raw.resize(size_t(n) * kRecord);
        if (!view.read(at + uint64_t(first) * kRecord, raw.size(), raw.data())) break;
        for (uint32_t k = 0; k < n && !stop; ++k) {
            if (skip) {
                --skip;
                continue;
            }
            const uint8_t* r = &raw[size_t(k) * kRecord];
            CoffSymbol sym;
            sym.index = first + k;
            if (le32(r) == 0) {
                sym.long_name = true;
                sym.string_offset = le32(r + 4);
                if (auto name = string_at(sym.string_offset))
                    sym.name = std::move(*name);
                else
                    ++bad_long_names;
            } else {
                sym.name.assign(reinterpret_cast<const char*>(r), strnlen(reinterpret_cast<const char*>(r), 8));
            }
            sym.value = le32(r + 8);
            sym.section_number = int16_t(le16(r + 12));
            sym.type = le16(r + 14);
            sym.storage_class = r[16];
            sym.aux_count = r[17];
            skip = sym.aux_count;
            if (sym.long_name && !view.charge(sym.name.size())) {
                view.warn("COFF symbols: parse memory budget exhausted; the rest is skipped");
                stop = true;
                break;
            }
            out.symbols.push_back(std::move(sym));
        }
    }
    if (skip && !stop && to_read == out.declared_count)
        view.warn("COFF symbol table: the last symbol declares " + std::to_string(skip) +
                  " more auxiliary records than the table holds");
    if (bad_long_names)
        view.warn("COFF symbol table: " + std::to_string(bad_long_names) +
                  " symbol names point outside the string table; left empty");

    for (size_t i = 0; i < in.sections.size(); ++i) {
        const auto offset = long_name_offset(in.sections[i].name);
        if (!offset) continue;
        out.section_long_names[i] = string_at(*offset);
        if (!out.section_long_names[i])
            view.warn("section #" + std::to_string(i + 1) + ": its name refers to offset " + std::to_string(*offset) +
                      " of the COFF string table, which " +
                      (out.string_table_offset ? "does not hold it" : "the file does not have") +
                      "; the raw name stands");
    }
}

}  // namespace pecoff::detail

namespace pecoff {

std::string storage_class_name(uint8_t storage_class) {
    switch (storage_class) {
        case 0: return "NULL";
        case 1: return "AUTOMATIC";
        case 2: return "EXTERNAL";
        case 3: return "STATIC";
        case 4: return "REGISTER";
        case 5: return "EXTERNAL_DEF";
        case 6: return "LABEL";
        case 7: return "UNDEFINED_LABEL";
        case 8: return "MEMBER_OF_STRUCT";
        case 9: return "ARGUMENT";
        case 10: return "STRUCT_TAG";
        case 11: return "MEMBER_OF_UNION";
        case 12: return "UNION_TAG";
        case 13: return "TYPE_DEFINITION";
        case 14: return "UNDEFINED_STATIC";
        case 15: return "ENUM_TAG";
        case 16: return "MEMBER_OF_ENUM";
        case 17: return "REGISTER_PARAM";
        case 18: return "BIT_FIELD";
        case 100: return "BLOCK";
        case 101: return "FUNCTION";
        case 102: return "END_OF_STRUCT";
        case 103: return "FILE";
        case 104: return "SECTION";
        case 105: return "WEAK_EXTERNAL";
        case 107: return "CLR_TOKEN";
        case 255: return "END_OF_FUNCTION";
        default: break;
    }
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[storage_class >> 4] + digits[storage_class & 15];
}

}  // namespace pecoff
