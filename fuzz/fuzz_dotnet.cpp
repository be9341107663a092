// The .NET metadata reader on arbitrary bytes: open the image, read its
// metadata, and check what the result promises about its own indices.
#include "dotnet/metadata.h"
#include "fuzz/fuzz_file.h"
#include "pecoff/pe_file.h"

// Runs the metadata reader over a PE image held in one in-memory file that later runs rewrite, and
// traps where the result contradicts itself. Input that does not open as a PE ends the run
// quietly. Row and byte counts are held against the file size first, then the links between types,
// methods and namespaces, then file and heap offsets. The text lengths summed on the way never
// affect the return value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lumen::fuzz::FuzzFile file;
    std::string error;
    auto pe = pecoff::PEFile::open(file.write(data, size), error);
    if (!pe) return 0;
    const dotnet::Metadata md = dotnet::read_metadata(*pe);
    if (md.notes.size() > dotnet::kMaxNotes + 1) __builtin_trap();
    if (md.metadata_bytes > size) __builtin_trap();
    // Rows decoded never exceed what the tables stream holds.
    uint64_t table_bytes = 0;
    for (const auto& t : md.tables.tables) {
        if (t.rows > t.declared_rows) __builtin_trap();
        // Widened before multiplying, so a huge row count cannot wrap round and slip under the
        // bound below.
        table_bytes += uint64_t(t.rows) * t.row_size;
    }
    if (table_bytes > md.metadata_bytes) __builtin_trap();
    if (md.types.size() != md.rows.type_def.size() || md.methods.size() != md.rows.method_def.size())
        __builtin_trap();
    size_t total = 0;
    size_t owned = 0;
    for (size_t i = 0; i < md.types.size(); ++i) {
        const auto& t = md.types[i];
        if (t.enclosing && *t.enclosing >= md.types.size()) __builtin_trap();
        // The range test comes first because it guards the lookup. If type 2 nests type 5, type 5
        // must name 2 as its enclosing type; an empty value fails too.
        for (uint32_t n : t.nested)
            if (n >= md.types.size() || md.types[n].enclosing != i) __builtin_trap();
        for (uint32_t m : t.methods)
            if (m >= md.methods.size() || md.methods[m].owner != i) __builtin_trap();
        owned += t.methods.size();
        total += t.full_name.size() + t.extends.size();
    }
    // The owner test keeps the types' lists disjoint, so this sum gets too large only when one
    // list repeats a method.
    if (owned > md.methods.size()) __builtin_trap();
    for (const auto& n : md.namespaces)
        for (uint32_t t : n.types)
            if (t >= md.types.size() || md.types[t].enclosing) __builtin_trap();
    for (const auto& m : md.methods) {
        if (m.body && m.body->file_offset >= size) __builtin_trap();
        total += m.name.size();
    }
    // A resource with an offset must have a size, and may end exactly at the file's end: in 100
    // bytes, offset 90 with size 10 passes and size 11 traps.
    for (const auto& r : md.resources)
        if (r.data_offset && (!r.size || *r.data_offset + *r.size > size)) __builtin_trap();
    for (const auto& s : md.user_strings)
        if (s.heap_offset >= md.user_string_heap_size) __builtin_trap();
    for (const auto& m : md.member_refs) total += m.full_name().size() + m.parameters.size();
    for (const auto& p : md.pinvokes) total += p.dll.size() + p.entry_point.size() + p.method.size();
    for (const auto& a : md.attributes) total += a.text().size() + a.target.size();
    return int(total & 0);
}
