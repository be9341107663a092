/*
 * Turns parsed .NET metadata into JSON on a JsonWriter the caller owns, keeping nothing between
 * calls. write_dotnet is the way in: it checks that there is metadata to show, opens one object
 * and calls the section writers, whose order is the order of the members in the report. A part
 * that can be absent has its key written before the test for it, so it shows as null and not as a
 * missing key. The long lists are written only on request, while their counts are written either
 * way.
 */
#include "report/dotnet_json.h"

#include "analysis/dotnet_summary.h"
#include "analysis/typeref_hash.h"
#include "model/pe_parser.h"
#include "report/json_writer.h"

namespace lumen::report {
namespace {

// The length is passed along, so a name with a NUL byte inside keeps what follows it. Bytes that
// are not valid UTF-8 don't fail the report; Qt replaces them while decoding.
QString text(const std::string& raw) { return QString::fromUtf8(raw.data(), qsizetype(raw.size())); }

// Writes one key and exactly one value for it, null or an object, so the caller can chain calls
// without testing for presence itself.
void write_directory(JsonWriter& json, const char* name, const dotnet::ClrDirectory& directory) {
    json.key(name);
    if (!directory.present()) {
        json.null();
        return;
    }
    json.begin_object();
    json.unsigned_field("rva", directory.rva);
    json.unsigned_field("size", directory.size);
    // A directory can be present and still have no file offset, so this has a null of its own. The
    // test is on whether there is a value: an offset of 0 is written as 0.
    json.key("file_offset");
    if (directory.file_offset) json.unsigned_number(*directory.file_offset);
    else json.null();
    json.unsigned_field("file_bytes", directory.file_bytes);
    json.end_object();
}

// The names are values in the report, so changing one changes its format. The switch has no
// default, which lets a compiler warn when a new kind is left out; the return after it serves a
// value outside the enumeration.
const char* stream_kind_name(dotnet::StreamKind kind) {
    switch (kind) {
        case dotnet::StreamKind::tables: return "tables";
        case dotnet::StreamKind::uncompressed_tables: return "uncompressed_tables";
        case dotnet::StreamKind::strings: return "strings";
        case dotnet::StreamKind::user_strings: return "user_strings";
        case dotnet::StreamKind::guid: return "guid";
        case dotnet::StreamKind::blob: return "blob";
        case dotnet::StreamKind::unknown: return "unknown";
    }
    return "unknown";
}

// Same pattern as stream_kind_name, except that a value outside the enumeration reads as
// "embedded".
const char* resource_location(dotnet::ManagedResource::Where where) {
    switch (where) {
        case dotnet::ManagedResource::Where::embedded: return "embedded";
        case dotnet::ManagedResource::Where::file: return "file";
        case dotnet::ManagedResource::Where::assembly: return "assembly";
    }
    return "embedded";
}

// Has no null form: write_dotnet calls it only once metadata is known to be present.
void write_clr(JsonWriter& json, const dotnet::Metadata& md) {
    json.key("clr");
    json.begin_object();
    json.unsigned_field("major_runtime_version", md.clr.major_runtime_version);
    json.unsigned_field("minor_runtime_version", md.clr.minor_runtime_version);
    json.unsigned_field("flags", md.clr.flags);
    json.texts_field("flag_names", clr_flag_names(md));
    // The CLR header has a single entry point field, which a flag makes either a metadata token or
    // the RVA of native code. Hence two keys, both written each time, with null for the one whose
    // accessor gives nothing.
    json.key("entry_point_token");
    if (const auto token = md.clr.entry_point_token()) json.unsigned_number(*token);
    else json.null();
    json.key("entry_point_rva");
    if (const auto rva = md.clr.entry_point_rva()) json.unsigned_number(*rva);
    else json.null();
    write_directory(json, "metadata", md.clr.metadata);
    write_directory(json, "resources", md.clr.resources);
    write_directory(json, "strong_name_signature", md.clr.strong_name_signature);
    write_directory(json, "vtable_fixups", md.clr.vtable_fixups);
    json.end_object();
}

// The root is tested apart from the CLR header, so a file can show a filled "clr" beside a null
// "metadata_root".
void write_root(JsonWriter& json, const dotnet::Metadata& md) {
    json.key("metadata_root");
    if (!md.has_root) {
        json.null();
        return;
    }
    json.begin_object();
    json.unsigned_field("major_version", md.root.major_version);
    json.unsigned_field("minor_version", md.root.minor_version);
    json.text_field("version", text(md.root.version));
    json.unsigned_field("flags", md.root.flags);
    json.key("streams");
    json.begin_array();
    for (const dotnet::StreamHeader& s : md.root.streams) {
        json.begin_object();
        json.text_field("name", text(s.name));
        // The kind comes from a fixed set of words, while the name beside it is the text held in
        // the stream header. A consumer can switch on the kind and show the name.
        json.text_field("kind", QString::fromLatin1(stream_kind_name(s.kind)));
        json.unsigned_field("offset", s.offset);
        json.unsigned_field("size", s.size);
        json.unsigned_field("file_offset", s.file_offset);
        json.bool_field("used", s.used);
        json.end_object();
    }
    json.end_array();
    json.end_object();
}

void write_tables(JsonWriter& json, const dotnet::Metadata& md) {
    json.key("tables");
    if (!md.tables.present) {
        json.null();
        return;
    }
    json.begin_object();
    json.bool_field("uncompressed", md.tables.uncompressed);
    json.unsigned_field("major_version", md.tables.major_version);
    json.unsigned_field("minor_version", md.tables.minor_version);
    json.unsigned_field("heap_sizes", md.tables.heap_sizes);
    json.unsigned_field("valid", md.tables.valid);
    json.unsigned_field("sorted", md.tables.sorted);
    json.key("extra_data");
    if (md.tables.extra_data) json.unsigned_number(*md.tables.extra_data);
    else json.null();
    json.key("row_counts");
    json.begin_array();
    // Bit t of the mask says whether table t exists, and the shift binds tighter than the &. With
    // a mask of 0x5 only tables 0 and 2 are written. row_counts is indexed by table number, not by
    // position among the tables present, so table 2 takes row_counts[2].
    for (unsigned t = 0; t < 64; ++t) {
        if (!(md.tables.valid >> t & 1)) continue;
        json.begin_object();
        json.unsigned_field("table", t);
        json.text_field("name", text(dotnet::table_name(t)));
        json.unsigned_field("rows", md.tables.row_counts[t]);
        json.end_object();
    }
    json.end_array();
    json.end_object();
}

// The null case comes first because everything after it dereferences md.assembly.
void write_assembly(JsonWriter& json, const dotnet::Metadata& md) {
    json.key("assembly");
    if (!md.assembly) {
        json.null();
        return;
    }
    json.begin_object();
    json.text_field("name", text(md.assembly->name));
    json.text_field("version", text(md.assembly->version.text()));
    json.text_field("culture", text(md.assembly->culture));
    json.text_field("public_key_token", text(md.assembly->public_key_token));
    json.unsigned_field("flags", md.assembly->flags);
    json.unsigned_field("hash_algorithm", md.assembly->hash_alg_id);
    json.text_field("identity", assembly_identity_text(md));
    json.end_object();
}

// Counts what the metadata holds, not what write_lists prints. "type_refs" has no list at all, and
// methods are printed only below their types, so the printed methods need not add up to "methods".
void write_counts(JsonWriter& json, const dotnet::Metadata& md) {
    json.key("counts");
    json.begin_object();
    json.unsigned_field("assembly_refs", md.assembly_refs.size());
    json.unsigned_field("types", md.types.size());
    json.unsigned_field("methods", md.methods.size());
    json.unsigned_field("member_refs", md.member_refs.size());
    json.unsigned_field("type_refs", md.type_refs.size());
    json.unsigned_field("pinvokes", md.pinvokes.size());
    json.unsigned_field("resources", md.resources.size());
    json.unsigned_field("user_strings", md.user_strings.size());
    json.end_object();
}

void write_method(JsonWriter& json, const dotnet::MethodInfo& m) {
    json.begin_object();
    json.text_field("name", text(m.name));
    // A metadata token has the table number in its top byte and the row in the low 24 bits.
    // MethodDef is table 6, so row 1 gives 0x06000001, written as the decimal number 100663297.
    // The OR relies on the row fitting in 24 bits.
    json.unsigned_field("token", (uint32_t(dotnet::MethodDef) << 24) | m.row);
    json.unsigned_field("flags", m.flags);
    json.unsigned_field("impl_flags", m.impl_flags);
    json.unsigned_field("rva", m.rva);
    // Null means that the method has no body, which differs from a body of size 0.
    json.key("il_size");
    if (m.body) json.unsigned_number(m.body->code_size);
    else json.null();
    json.end_object();
}

// Adds its keys to the object the caller has open and opens none around them, so it must run
// between write_dotnet's begin_object and end_object.
void write_lists(JsonWriter& json, const dotnet::Metadata& md) {
    json.key("assembly_refs");
    json.begin_array();
    for (const dotnet::AssemblyReference& r : md.assembly_refs) {
        json.begin_object();
        json.text_field("name", text(r.name));
        json.text_field("version", text(r.version.text()));
        json.text_field("culture", text(r.culture));
        json.text_field("public_key_token", text(r.public_key_token));
        json.end_object();
    }
    json.end_array();

    // Types in table order; a nested type names its enclosing type.
    json.key("types");
    json.begin_array();
    for (const dotnet::TypeInfo& t : md.types) {
        json.begin_object();
        json.text_field("namespace", text(t.namespace_));
        json.text_field("name", text(t.name));
        json.text_field("full_name", text(t.full_name));
        // Built like the method token, with TypeDef as table 2: row 2 gives 0x02000002, or
        // 33554434.
        json.unsigned_field("token", (uint32_t(dotnet::TypeDef) << 24) | t.row);
        json.unsigned_field("flags", t.flags);
        json.text_field("extends", text(t.extends));
        json.key("enclosing");
        // The enclosing type is a zero-based index into md.types, not a row or a token, and index
        // 0 is a valid one. An index past the end gives null, as for a type that is not nested.
        if (t.enclosing && *t.enclosing < md.types.size()) json.text(text(md.types[*t.enclosing].full_name));
        else json.null();
        json.key("methods");
        json.begin_array();
        // These are indexes into md.methods. One that is out of range is skipped, so the array can
        // be shorter than t.methods.
        for (const uint32_t m : t.methods)
            if (m < md.methods.size()) write_method(json, md.methods[m]);
        json.end_array();
        json.end_object();
    }
    json.end_array();

    json.key("member_refs");
    json.begin_array();
    for (const dotnet::MemberReference& m : md.member_refs) {
        json.begin_object();
        json.text_field("name", text(m.full_name()));
        json.text_field("parent", text(m.parent));
        json.text_field("member", text(m.name));
        json.text_field("kind", m.is_field ? QStringLiteral("field") : QStringLiteral("method"));
        json.end_object();
    }
    json.end_array();

    json.key("pinvokes");
    json.begin_array();
    for (const dotnet::PInvokeImport& p : md.pinvokes) {
        json.begin_object();
        json.text_field("dll", text(p.dll));
        json.text_field("entry_point", text(p.entry_point));
        json.text_field("method", text(p.method));
        json.unsigned_field("flags", p.flags);
        json.end_object();
    }
    json.end_array();

    json.key("resources");
    json.begin_array();
    for (const dotnet::ManagedResource& r : md.resources) {
        json.begin_object();
        json.text_field("name", text(r.name));
        json.bool_field("public", r.is_public());
        json.text_field("location", QString::fromLatin1(resource_location(r.where)));
        json.text_field("implementation", text(r.implementation));
        // Size and file offset are independent optionals, so either may be null while the other
        // has a number.
        json.key("size");
        if (r.size) json.unsigned_number(*r.size);
        else json.null();
        json.key("file_offset");
        if (r.data_offset) json.unsigned_number(*r.data_offset);
        else json.null();
        json.end_object();
    }
    json.end_array();

    json.key("user_strings");
    json.begin_array();
    for (const dotnet::UserString& s : md.user_strings) {
        json.begin_object();
        json.unsigned_field("offset", s.heap_offset);
        json.text_field("value", text(s.text));
        json.end_object();
    }
    json.end_array();
}

}  // namespace

// The caller has already written the key, so each path through here must write one value.
void write_dotnet(JsonWriter& json, const PEContents& document, bool members) {
    // The order of the tests matters: each one relies on those before it, and the first guards the
    // pointer the others go through.
    if (!document.dotnet() || !document.dotnet()->managed() || !document.dotnet()->metadata().present) {
        json.null();
        return;
    }
    const dotnet::Metadata& md = document.dotnet()->metadata();
    json.begin_object();
    json.text_field("runtime", dotnet_runtime_text(md));
    write_clr(json, md);
    write_root(json, md);
    write_tables(json, md);
    write_assembly(json, md);
    json.text_field("module", text(md.module_name));
    json.key("typeref_hash");
    // An empty result means there is no hash, and is written as null so that a consumer can't take
    // "" for a hash value.
    const QString trh = typeref_hash(md);
    if (trh.isEmpty()) json.null();
    else json.text(trh);
    json.key("attributes");
    json.begin_array();
    for (const dotnet::AttributeValue& a : md.attributes) {
        json.begin_object();
        json.text_field("type", text(a.type));
        json.text_field("target", text(a.target));
        json.text_field("value", text(a.text()));
        json.end_object();
    }
    json.end_array();
    json.texts_field("obfuscation_hints", obfuscation_hints(md));
    write_counts(json, md);
    // Only the lists depend on `members`; the attributes, the counts and the notes are written for
    // each managed file.
    if (members) write_lists(json, md);
    QStringList notes;
    for (const std::string& note : md.notes) notes << text(note);
    json.texts_field("notes", notes);
    json.end_object();
}

}  // namespace lumen::report
