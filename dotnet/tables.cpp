// The tables stream (#~, or #- in its uncompressed form): its header, the row
// counts, the width of every column (heap offsets 2 or 4 bytes by the heap
// size flags; simple and coded indices 2 or 4 bytes by the row counts they
// reach), and the rows of every known table in table order. A table whose
// rows run past the stream keeps the rows it holds whole; the tables after
// it are not reached.
#include <algorithm>

#include "dotnet/internal.h"

namespace dotnet {

// Decodes the tables stream into typed row vectors from two descriptions: kSpecs gives the columns
// of each known table, kCoded the tables a coded index can name. read_tables reads the header and
// all row counts, lays the tables out one after another, then runs decode for each vector in Rows.
// The counts must be complete before the first width is computed, because the width of an index
// depends on the size of the tables it reaches, later ones included. Decoder tallies bad indices
// along the way, and they are noted once at the end.
std::string table_name(unsigned table) {
    static const char* const kNames[kKnownTables] = {
        "Module", "TypeRef", "TypeDef", "FieldPtr", "Field", "MethodPtr", "MethodDef", "ParamPtr", "Param",
        "InterfaceImpl", "MemberRef", "Constant", "CustomAttribute", "FieldMarshal", "DeclSecurity", "ClassLayout",
        "FieldLayout", "StandAloneSig", "EventMap", "EventPtr", "Event", "PropertyMap", "PropertyPtr", "Property",
        "MethodSemantics", "MethodImpl", "ModuleRef", "TypeSpec", "ImplMap", "FieldRVA", "EncLog", "EncMap",
        "Assembly", "AssemblyProcessor", "AssemblyOS", "AssemblyRef", "AssemblyRefProcessor", "AssemblyRefOS", "File",
        "ExportedType", "ManifestResource", "NestedClass", "GenericParam", "MethodSpec", "GenericParamConstraint",
    };
    if (table < kKnownTables) return kNames[table];
    return detail::hex(table);
}

namespace detail {

namespace {

// Marks a tag that names no table. It lies above every table number, and coded() also returns it
// as the table of an index whose tag is bad.
constexpr uint8_t kNone = 0xFF;

// The values index kCoded and are stored in Col::arg, so the order here and the order of kCoded
// must change together. kCodedKinds stays last, as it gives the array its size.
enum Coded : uint8_t {
    TypeDefOrRef, HasConstant, HasCustomAttribute, HasFieldMarshal, HasDeclSecurity, MemberRefParent, HasSemantics,
    MethodDefOrRef, MemberForwarded, Implementation, CustomAttributeType, ResolutionScope, TypeOrMethodDef,
    kCodedKinds
};

// The low bits of a coded value are the tag, which picks an entry of tables; the remaining bits
// are the row. count bounds the valid tags, and 22 slots fit the longest list, HasCustomAttribute.
struct CodedSpec {
    const char* name;
    uint8_t bits;
    uint8_t count;
    uint8_t tables[22];
};

// The position in each list is the tag value, so for TypeDefOrRef tag 0 is TypeDef, 1 is TypeRef
// and 2 is TypeSpec. Swapping two entries would still build but resolve indices to the wrong
// tables.
const CodedSpec kCoded[kCodedKinds] = {
    {"TypeDefOrRef", 2, 3, {TypeDef, TypeRef, TypeSpec}},
    {"HasConstant", 2, 3, {Field, Param, Property}},
    {"HasCustomAttribute", 5, 22,
     {MethodDef, Field, TypeRef, TypeDef, Param, InterfaceImpl, MemberRef, Module, DeclSecurity, Property, Event,
      StandAloneSig, ModuleRef, TypeSpec, Assembly, AssemblyRef, File, ExportedType, ManifestResource, GenericParam,
      GenericParamConstraint, MethodSpec}},
    {"HasFieldMarshal", 1, 2, {Field, Param}},
    {"HasDeclSecurity", 2, 3, {TypeDef, MethodDef, Assembly}},
    {"MemberRefParent", 3, 5, {TypeDef, TypeRef, ModuleRef, MethodDef, TypeSpec}},
    {"HasSemantics", 1, 2, {Event, Property}},
    {"MethodDefOrRef", 1, 2, {MethodDef, MemberRef}},
    {"MemberForwarded", 1, 2, {Field, MethodDef}},
    {"Implementation", 2, 3, {File, AssemblyRef, ExportedType}},
    {"CustomAttributeType", 3, 5, {kNone, kNone, MethodDef, MemberRef, kNone}},
    {"ResolutionScope", 2, 4, {Module, ModuleRef, AssemblyRef, TypeRef}},
    {"TypeOrMethodDef", 1, 2, {TypeDef, MethodDef}},
};

// A column: a fixed-width value, a heap offset, a simple index (a list
// column may also point one past the last row), or a coded index.
enum ColKind : uint8_t { U16, U32, Str, Guid, Blob, Idx, List, Code };
// arg counts only for Idx, List and Code. For other kinds it stays 0, which is also the number of
// Module, so kind has to be looked at first.
struct Col {
    ColKind kind;
    uint8_t arg = 0;  // the table of an index, the kind of a coded index
};

// Assembly and AssemblyRef have the most columns, 9. This also sizes the cell buffer in decode, so
// a wider table needs it raised.
constexpr uint8_t kMaxCols = 9;
// Slots past count are zero and would pass for U16 columns, so loops must stop at count and not at
// kMaxCols.
struct TableSpec {
    uint8_t count;
    Col cols[kMaxCols];
};

constexpr Col u16{U16}, u32{U32}, str{Str}, guid{Guid}, blob{Blob};
constexpr Col idx(uint8_t t) { return {Idx, t}; }
constexpr Col list(uint8_t t) { return {List, t}; }
constexpr Col code(Coded c) { return {Code, uint8_t(c)}; }

// Indexed by table number, with columns in the order their bytes are stored. A row's size is the
// sum of its widths: Module with narrow heaps takes 5 * 2 = 10 bytes. The lambdas in read_tables
// refer to columns by position, so a change here must be matched there.
const TableSpec kSpecs[kKnownTables] = {
    /* Module */ {5, {u16, str, guid, guid, guid}},
    /* TypeRef */ {3, {code(ResolutionScope), str, str}},
    /* TypeDef */ {6, {u32, str, str, code(TypeDefOrRef), list(Field), list(MethodDef)}},
    /* FieldPtr */ {1, {idx(Field)}},
    /* Field */ {3, {u16, str, blob}},
    /* MethodPtr */ {1, {idx(MethodDef)}},
    /* MethodDef */ {6, {u32, u16, u16, str, blob, list(Param)}},
    /* ParamPtr */ {1, {idx(Param)}},
    /* Param */ {3, {u16, u16, str}},
    /* InterfaceImpl */ {2, {idx(TypeDef), code(TypeDefOrRef)}},
    /* MemberRef */ {3, {code(MemberRefParent), str, blob}},
    /* Constant: a type byte and a padding byte */ {3, {u16, code(HasConstant), blob}},
    /* CustomAttribute */ {3, {code(HasCustomAttribute), code(CustomAttributeType), blob}},
    /* FieldMarshal */ {2, {code(HasFieldMarshal), blob}},
    /* DeclSecurity */ {3, {u16, code(HasDeclSecurity), blob}},
    /* ClassLayout */ {3, {u16, u32, idx(TypeDef)}},
    /* FieldLayout */ {2, {u32, idx(Field)}},
    /* StandAloneSig */ {1, {blob}},
    /* EventMap */ {2, {idx(TypeDef), list(Event)}},
    /* EventPtr */ {1, {idx(Event)}},
    /* Event */ {3, {u16, str, code(TypeDefOrRef)}},
    /* PropertyMap */ {2, {idx(TypeDef), list(Property)}},
    /* PropertyPtr */ {1, {idx(Property)}},
    /* Property */ {3, {u16, str, blob}},
    /* MethodSemantics */ {3, {u16, idx(MethodDef), code(HasSemantics)}},
    /* MethodImpl */ {3, {idx(TypeDef), code(MethodDefOrRef), code(MethodDefOrRef)}},
    /* ModuleRef */ {1, {str}},
    /* TypeSpec */ {1, {blob}},
    /* ImplMap */ {4, {u16, code(MemberForwarded), str, idx(ModuleRef)}},
    /* FieldRVA */ {2, {u32, idx(Field)}},
    /* EncLog */ {2, {u32, u32}},
    /* EncMap */ {1, {u32}},
    /* Assembly */ {9, {u32, u16, u16, u16, u16, u32, blob, str, str}},
    /* AssemblyProcessor */ {1, {u32}},
    /* AssemblyOS */ {3, {u32, u32, u32}},
    /* AssemblyRef */ {9, {u16, u16, u16, u16, u32, blob, str, str, blob}},
    /* AssemblyRefProcessor */ {2, {u32, idx(AssemblyRef)}},
    /* AssemblyRefOS */ {4, {u32, u32, u32, idx(AssemblyRef)}},
    /* File */ {3, {u32, str, blob}},
    /* ExportedType */ {5, {u32, u32, str, str, code(Implementation)}},
    /* ManifestResource */ {4, {u32, u32, str, code(Implementation)}},
    /* NestedClass */ {2, {idx(TypeDef), idx(TypeDef)}},
    /* GenericParam */ {4, {u16, u16, code(TypeOrMethodDef), str}},
    /* MethodSpec */ {2, {code(MethodDefOrRef), blob}},
    /* GenericParamConstraint */ {2, {idx(GenericParam), code(TypeDefOrRef)}},
};

// Widths and range checks use the declared row counts, not the rows the stream really holds. An
// index into a table that was cut short can therefore pass the check and still have no decoded row
// behind it.
struct Decoder {
    const TablesHeader& h;
    Notes& notes;
    uint8_t width[kMaxCols] = {};
    uint32_t bad_tags = 0, bad_rows = 0;

    // Numbers from 64 up, kNone among them, count as having no rows instead of indexing past the
    // array.
    uint32_t rows_of(uint8_t table) const { return table < 64 ? h.row_counts[table] : 0; }

    uint8_t column_width(const Col& c) const {
        switch (c.kind) {
        case U16: return 2;
        case U32: return 4;
        case Str: return (h.heap_sizes & 0x01) ? 4 : 2;
        case Guid: return (h.heap_sizes & 0x02) ? 4 : 2;
        case Blob: return (h.heap_sizes & 0x04) ? 4 : 2;
        case Idx:
        // 65535 rows still give a 2-byte index; 65536 rows give 4 bytes.
        case List: return rows_of(c.arg) < 0x10000 ? 2 : 4;
        case Code: {
            const CodedSpec& s = kCoded[c.arg];
            // The largest table the index can name sets the width for all of its tags.
            uint32_t most = 0;
            for (uint8_t i = 0; i < s.count; ++i)
                if (s.tables[i] != kNone) most = std::max(most, rows_of(s.tables[i]));
            // The tag takes its bits out of the 16, leaving fewer for the row. With the 2 tag bits
            // of TypeDefOrRef the limit is 1 << 14, so 16383 rows fit in 2 bytes and 16384 need 4.
            return most < (1u << (16 - s.bits)) ? 2 : 4;
        }
        }
        return 2;
    }

    // Splits a value into table and row: for TypeDefOrRef, 0x0A has tag 2, TypeSpec, and row 0x0A
    // >> 2 = 2. A bad tag gives table kNone with row 0, so the result reads as null.
    TableRow coded(uint8_t kind, uint32_t value) {
        const CodedSpec& s = kCoded[kind];
        const uint32_t tag = value & ((1u << s.bits) - 1);
        TableRow r;
        // The second test catches gaps inside a list, such as tags 0, 1 and 4 of
        // CustomAttributeType.
        if (tag >= s.count || s.tables[tag] == kNone) {
            ++bad_tags;
            r.table = kNone;
            return r;
        }
        r.table = s.tables[tag];
        r.row = value >> s.bits;
        // A row past the end is counted but kept as stored, so whoever follows the index must
        // check it against the decoded rows. Row 0, the null index, passes.
        if (r.row > rows_of(r.table)) ++bad_rows;
        return r;
    }
    // Returns the value unchanged and only counts it when out of range. With 10 rows an Idx may be
    // at most 10, while a List may be 11, which marks an empty run at the end. The limit is 64-bit
    // so that adding 1 to the largest count cannot wrap.
    uint32_t simple(const Col& c, uint32_t value) {
        const uint64_t limit = uint64_t(rows_of(c.arg)) + (c.kind == List ? 1 : 0);
        if (value > limit) ++bad_rows;
        return value;
    }
};

// Widens the columns of one row to 32-bit cells and lets make build the row from them. It does no
// bounds checks of its own: the layout pass must already have limited t.rows to whole rows in the
// stream and filled column_widths. A table that was not laid out has 0 rows, so neither its widths
// nor its data are touched.
template <class Row, class Make>
void decode(std::vector<Row>& out, const uint8_t* data, const TableInfo& t, const TableSpec& spec, Make make) {
    out.reserve(t.rows);
    uint32_t cells[kMaxCols];
    const uint8_t* p = data + t.offset;
    for (uint32_t i = 0; i < t.rows; ++i) {
        for (uint8_t c = 0; c < spec.count; ++c) {
            const uint8_t w = t.column_widths[c];
            cells[c] = w == 4 ? le32(p) : le16(p);
            p += w;
        }
        out.push_back(make(cells));
    }
}

}  // namespace

// Fills out.tables and out.rows. Each early return leaves the row vectors empty, with a note
// saying why. The uncompressed form is only recorded here; its rows are decoded in the same way.
void read_tables(const uint8_t* data, uint64_t size, bool uncompressed, Metadata& out, Notes& notes) {
    TablesHeader& h = out.tables;
    h.uncompressed = uncompressed;
    // The fixed header is 8 bytes of small fields and two 8-byte masks; the row counts start right
    // after it.
    if (size < 24) {
        notes.add("tables stream: " + std::to_string(size) + " bytes hold no header");
        return;
    }
    h.present = true;
    h.reserved = le32(data);
    h.major_version = data[4];
    h.minor_version = data[5];
    h.heap_sizes = data[6];
    h.reserved2 = data[7];
    h.valid = le64(data + 8);
    h.sorted = le64(data + 16);
    uint64_t pos = 24;
    for (unsigned t = 0; t < 64; ++t) {
        // Counts are stored only for the bits that are set, in ascending order: a mask of 0x5 is
        // followed by two counts, for Module and TypeDef.
        if (!(h.valid >> t & 1)) continue;
        if (size - pos < 4) {
            notes.add("tables stream: the row counts run past the stream's " + std::to_string(size) +
                      " bytes; no rows read");
            // Drops the counts already read, so that a partial set is not taken for the real one.
            h.row_counts = {};
            return;
        }
        h.row_counts[t] = le32(data + pos);
        pos += 4;
    }
    // These 4 bytes sit between the counts and the first row; without stepping over them every
    // table offset would be 4 too low.
    if (h.heap_sizes & 0x40) {
        if (size - pos < 4) {
            notes.add("tables stream: the extra data after the row counts lies past the stream; no rows read");
            return;
        }
        h.extra_data = le32(data + pos);
        pos += 4;
    }

    Decoder d{h, notes};
    // Lay the tables out in order; stop at the first that the stream cannot
    // hold whole, or whose rows cannot be sized.
    bool reachable = true;
    for (unsigned t = 0; t < 64 && reachable; ++t) {
        const uint32_t declared = h.row_counts[t];
        // An empty table takes no bytes, and its TableInfo keeps its defaults.
        if (declared == 0) continue;
        if (t >= kKnownTables) {
            notes.add("tables stream: table " + hex(t) + " (" + std::to_string(declared) +
                      " rows) is of no known layout; the tables after it are not read");
            reachable = false;
            break;
        }
        TableInfo& info = h.tables[t];
        info.declared_rows = declared;
        info.offset = pos;
        const TableSpec& spec = kSpecs[t];
        for (uint8_t c = 0; c < spec.count; ++c) {
            info.column_widths.push_back(d.column_width(spec.cols[c]));
            info.row_size += info.column_widths.back();
        }
        const uint64_t room = size - pos;
        // Multiplied in 64 bits, since a large declared count times the row size can exceed 32
        // bits and would then seem to fit.
        const uint64_t need = uint64_t(declared) * info.row_size;
        if (need > room) {
            // Every known table has at least one column, so row_size is not zero here. With 25
            // bytes left and rows of 10 bytes, 2 rows are kept.
            info.rows = uint32_t(room / info.row_size);
            notes.add("tables stream: table " + table_name(t) + " declares " + std::to_string(declared) +
                      " rows of " + std::to_string(info.row_size) + " bytes; the stream holds " +
                      std::to_string(info.rows) + " of them; the tables after it are not read");
            // Moves past the whole rows only, so rows_end does not include the bytes of a partial
            // row.
            pos += uint64_t(info.rows) * info.row_size;
            reachable = false;
        } else {
            info.rows = declared;
            pos += need;
        }
    }
    h.rows_end = pos;

    // The calls below need no conditions, because a table that was empty or not reached has 0
    // rows. Tables without a vector in Rows, such as Constant and ClassLayout, are only measured,
    // which keeps the offsets of the tables after them right.
    Rows& r = out.rows;
    auto& T = h.tables;
    const auto& S = kSpecs;
    // The column number must name a Code column of kSpecs here, and an Idx or List column in
    // idx_at. Mixing them up would take a table number for a coded kind or the other way round.
    auto code_at = [&](uint8_t table, uint8_t column, uint32_t v) { return d.coded(S[table].cols[column].arg, v); };
    auto idx_at = [&](uint8_t table, uint8_t column, uint32_t v) { return d.simple(S[table].cols[column], v); };

    // c[i] is column i of the table's spec. The 16-bit casts lose nothing, as those columns are 2
    // bytes wide. Heap offsets pass through unchecked, so their range has to be tested when a heap
    // is read.
    decode(r.module, data, T[Module], S[Module], [&](const uint32_t* c) {
        return ModuleRow{uint16_t(c[0]), c[1], c[2], c[3], c[4]};
    });
    decode(r.type_ref, data, T[TypeRef], S[TypeRef], [&](const uint32_t* c) {
        return TypeRefRow{code_at(TypeRef, 0, c[0]), c[1], c[2]};
    });
    // Columns 4 and 5 are List columns, so a type without fields or methods at the end of the
    // table may point one past the last row without being counted as bad.
    decode(r.type_def, data, T[TypeDef], S[TypeDef], [&](const uint32_t* c) {
        return TypeDefRow{c[0], c[1], c[2], code_at(TypeDef, 3, c[3]), idx_at(TypeDef, 4, c[4]),
                          idx_at(TypeDef, 5, c[5])};
    });
    decode(r.field_ptr, data, T[FieldPtr], S[FieldPtr],
           [&](const uint32_t* c) { return PtrRow{idx_at(FieldPtr, 0, c[0])}; });
    decode(r.field, data, T[Field], S[Field],
           [&](const uint32_t* c) { return FieldRow{uint16_t(c[0]), c[1], c[2]}; });
    decode(r.method_ptr, data, T[MethodPtr], S[MethodPtr],
           [&](const uint32_t* c) { return PtrRow{idx_at(MethodPtr, 0, c[0])}; });
    decode(r.method_def, data, T[MethodDef], S[MethodDef], [&](const uint32_t* c) {
        return MethodDefRow{c[0], uint16_t(c[1]), uint16_t(c[2]), c[3], c[4], idx_at(MethodDef, 5, c[5])};
    });
    decode(r.param_ptr, data, T[ParamPtr], S[ParamPtr],
           [&](const uint32_t* c) { return PtrRow{idx_at(ParamPtr, 0, c[0])}; });
    decode(r.param, data, T[Param], S[Param],
           [&](const uint32_t* c) { return ParamRow{uint16_t(c[0]), uint16_t(c[1]), c[2]}; });
    decode(r.interface_impl, data, T[InterfaceImpl], S[InterfaceImpl], [&](const uint32_t* c) {
        return InterfaceImplRow{idx_at(InterfaceImpl, 0, c[0]), code_at(InterfaceImpl, 1, c[1])};
    });
    decode(r.member_ref, data, T[MemberRef], S[MemberRef], [&](const uint32_t* c) {
        return MemberRefRow{code_at(MemberRef, 0, c[0]), c[1], c[2]};
    });
    // The type column accepts only MethodDef and MemberRef: 0x1B has tag 3, MemberRef, and row
    // 0x1B >> 3 = 3.
    decode(r.custom_attribute, data, T[CustomAttribute], S[CustomAttribute], [&](const uint32_t* c) {
        return CustomAttributeRow{code_at(CustomAttribute, 0, c[0]), code_at(CustomAttribute, 1, c[1]), c[2]};
    });
    decode(r.stand_alone_sig, data, T[StandAloneSig], S[StandAloneSig],
           [&](const uint32_t* c) { return StandAloneSigRow{c[0]}; });
    decode(r.event, data, T[Event], S[Event], [&](const uint32_t* c) {
        return EventRow{uint16_t(c[0]), c[1], code_at(Event, 2, c[2])};
    });
    decode(r.property, data, T[Property], S[Property],
           [&](const uint32_t* c) { return PropertyRow{uint16_t(c[0]), c[1], c[2]}; });
    decode(r.module_ref, data, T[ModuleRef], S[ModuleRef], [&](const uint32_t* c) { return ModuleRefRow{c[0]}; });
    decode(r.type_spec, data, T[TypeSpec], S[TypeSpec], [&](const uint32_t* c) { return TypeSpecRow{c[0]}; });
    // The two references differ in form: column 1 carries a tag, so 0x0B means MethodDef row 5,
    // while column 3 is a plain ModuleRef row.
    decode(r.impl_map, data, T[ImplMap], S[ImplMap], [&](const uint32_t* c) {
        return ImplMapRow{uint16_t(c[0]), code_at(ImplMap, 1, c[1]), c[2], idx_at(ImplMap, 3, c[3])};
    });
    decode(r.field_rva, data, T[FieldRVA], S[FieldRVA],
           [&](const uint32_t* c) { return FieldRvaRow{c[0], idx_at(FieldRVA, 1, c[1])}; });
    decode(r.assembly, data, T[Assembly], S[Assembly], [&](const uint32_t* c) {
        return AssemblyRow{c[0], uint16_t(c[1]), uint16_t(c[2]), uint16_t(c[3]), uint16_t(c[4]), c[5], c[6], c[7], c[8]};
    });
    decode(r.assembly_ref, data, T[AssemblyRef], S[AssemblyRef], [&](const uint32_t* c) {
        return AssemblyRefRow{uint16_t(c[0]), uint16_t(c[1]), uint16_t(c[2]), uint16_t(c[3]), c[4], c[5], c[6], c[7],
                              c[8]};
    });
    decode(r.file, data, T[File], S[File], [&](const uint32_t* c) { return FileRow{c[0], c[1], c[2]}; });
    decode(r.exported_type, data, T[ExportedType], S[ExportedType], [&](const uint32_t* c) {
        return ExportedTypeRow{c[0], c[1], c[2], c[3], code_at(ExportedType, 4, c[4])};
    });
    // A stored 0 resolves to table File with row 0, so null() has to be asked before the table is
    // used.
    decode(r.manifest_resource, data, T[ManifestResource], S[ManifestResource], [&](const uint32_t* c) {
        return ManifestResourceRow{c[0], c[1], c[2], code_at(ManifestResource, 3, c[3])};
    });
    decode(r.nested_class, data, T[NestedClass], S[NestedClass], [&](const uint32_t* c) {
        return NestedClassRow{idx_at(NestedClass, 0, c[0]), idx_at(NestedClass, 1, c[1])};
    });
    decode(r.generic_param, data, T[GenericParam], S[GenericParam], [&](const uint32_t* c) {
        return GenericParamRow{uint16_t(c[0]), uint16_t(c[1]), code_at(GenericParam, 2, c[2]), c[3]};
    });
    decode(r.method_spec, data, T[MethodSpec], S[MethodSpec], [&](const uint32_t* c) {
        return MethodSpecRow{code_at(MethodSpec, 0, c[0]), c[1]};
    });
    // Totals are noted instead of single indices, so that a badly damaged table adds one line and
    // does not crowd out other notes. Only columns of decoded tables are counted.
    if (d.bad_tags)
        notes.add("tables stream: " + std::to_string(d.bad_tags) + " coded indices carry a tag of no table");
    if (d.bad_rows)
        notes.add("tables stream: " + std::to_string(d.bad_rows) + " indices point past the rows of their table");
}

}  // namespace detail
}  // namespace dotnet
