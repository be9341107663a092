// Reader of the .NET metadata of a PE image: the CLR header (data directory
// 14), the metadata root and its streams, the tables stream with every row
// decoded at its real index widths, and the lists an analyst reads (assembly
// identity, references, types and methods, imported members, P/Invoke
// declarations, managed resources, user strings, telling custom attributes).
// Plain C++17, no Qt.
//
// Nothing in the file is trusted: every offset, size, row count and index is
// checked against the bytes really there. A broken structure gives a note and
// whatever can still be read is kept; the work done is bounded by what the
// file holds. Names are the raw bytes of the #Strings heap (UTF-8 as written);
// user strings are converted from UTF-16 to UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pecoff/limits.h"

namespace pecoff {
class PEFile;
}

namespace dotnet {

// A directory of the CLR header (RVA and size as stored) and where the file
// holds it.
struct ClrDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
    std::optional<uint64_t> file_offset;  // of its first byte, when the file backs it
    uint64_t file_bytes = 0;              // bytes of it the image holds (file or zero-filled), at most size
    bool present() const { return rva != 0 || size != 0; }
    bool whole() const { return present() && file_bytes == size; }
};

enum ClrFlag : uint32_t {
    COMIMAGE_FLAGS_ILONLY = 0x1,
    COMIMAGE_FLAGS_32BITREQUIRED = 0x2,
    COMIMAGE_FLAGS_IL_LIBRARY = 0x4,
    COMIMAGE_FLAGS_STRONGNAMESIGNED = 0x8,
    COMIMAGE_FLAGS_NATIVE_ENTRYPOINT = 0x10,
    COMIMAGE_FLAGS_TRACKDEBUGDATA = 0x10000,
    COMIMAGE_FLAGS_32BITPREFERRED = 0x20000,
};

// IMAGE_COR20_HEADER as stored.
struct ClrHeader {
    uint32_t cb = 0;
    uint16_t major_runtime_version = 0;
    uint16_t minor_runtime_version = 0;
    ClrDirectory metadata;
    uint32_t flags = 0;
    uint32_t entry_point = 0;  // a MethodDef/File token, or an RVA with NATIVE_ENTRYPOINT
    ClrDirectory resources;
    ClrDirectory strong_name_signature;
    ClrDirectory code_manager_table;
    ClrDirectory vtable_fixups;
    ClrDirectory export_address_table_jumps;
    ClrDirectory managed_native_header;

    bool il_only() const { return flags & COMIMAGE_FLAGS_ILONLY; }
    bool requires_32bit() const { return flags & COMIMAGE_FLAGS_32BITREQUIRED; }
    // 32BITPREFERRED only means something together with 32BITREQUIRED.
    bool prefers_32bit() const {
        return (flags & COMIMAGE_FLAGS_32BITPREFERRED) && (flags & COMIMAGE_FLAGS_32BITREQUIRED);
    }
    bool strong_name_signed() const { return flags & COMIMAGE_FLAGS_STRONGNAMESIGNED; }
    bool native_entry_point() const { return flags & COMIMAGE_FLAGS_NATIVE_ENTRYPOINT; }
    std::optional<uint32_t> entry_point_token() const {
        if (native_entry_point() || entry_point == 0) return std::nullopt;
        return entry_point;
    }
    std::optional<uint32_t> entry_point_rva() const {
        if (!native_entry_point() || entry_point == 0) return std::nullopt;
        return entry_point;
    }
};

enum class StreamKind { tables, uncompressed_tables, strings, user_strings, guid, blob, unknown };

struct StreamHeader {
    std::string name;      // as stored, up to its NUL (cut when it never ends)
    uint32_t offset = 0;   // from the metadata root, as stored
    uint32_t size = 0;     // as stored
    uint64_t file_offset = 0;  // of its first byte (when the metadata is one run of file bytes)
    uint32_t usable = 0;       // bytes of it inside the metadata that was read
    StreamKind kind = StreamKind::unknown;
    bool used = false;         // the one of its kind that is read (the first)
};

struct MetadataRoot {
    uint32_t signature = 0;  // 0x424A5342 "BSJB"
    uint16_t major_version = 0;
    uint16_t minor_version = 0;
    uint32_t reserved = 0;
    uint32_t version_length = 0;  // as stored
    std::string version;          // "v4.0.30319", up to its first NUL
    uint16_t flags = 0;
    uint16_t stream_count = 0;    // as stored
    std::vector<StreamHeader> streams;  // every header that could be read
};

// Table numbers (the high byte of a token).
enum Table : uint8_t {
    Module = 0x00, TypeRef = 0x01, TypeDef = 0x02, FieldPtr = 0x03, Field = 0x04, MethodPtr = 0x05,
    MethodDef = 0x06, ParamPtr = 0x07, Param = 0x08, InterfaceImpl = 0x09, MemberRef = 0x0A, Constant = 0x0B,
    CustomAttribute = 0x0C, FieldMarshal = 0x0D, DeclSecurity = 0x0E, ClassLayout = 0x0F, FieldLayout = 0x10,
    StandAloneSig = 0x11, EventMap = 0x12, EventPtr = 0x13, Event = 0x14, PropertyMap = 0x15, PropertyPtr = 0x16,
    Property = 0x17, MethodSemantics = 0x18, MethodImpl = 0x19, ModuleRef = 0x1A, TypeSpec = 0x1B, ImplMap = 0x1C,
    FieldRVA = 0x1D, EncLog = 0x1E, EncMap = 0x1F, Assembly = 0x20, AssemblyProcessor = 0x21, AssemblyOS = 0x22,
    AssemblyRef = 0x23, AssemblyRefProcessor = 0x24, AssemblyRefOS = 0x25, File = 0x26, ExportedType = 0x27,
    ManifestResource = 0x28, NestedClass = 0x29, GenericParam = 0x2A, MethodSpec = 0x2B,
    GenericParamConstraint = 0x2C,
};
constexpr unsigned kKnownTables = 0x2D;
// "TypeDef", "MemberRef"...; "0x2D" and up for tables without a name.
std::string table_name(unsigned table);

// A coded or simple index resolved to its table and 1-based row (0: null).
struct TableRow {
    uint8_t table = 0;
    uint32_t row = 0;
    bool null() const { return row == 0; }
    uint32_t token() const { return (uint32_t(table) << 24) | (row & 0xFFFFFF); }
};

// Where a table lies in the tables stream and how its rows are laid out.
struct TableInfo {
    uint32_t declared_rows = 0;  // row count as stored
    uint32_t rows = 0;           // rows the stream holds whole (and that were decoded)
    uint32_t row_size = 0;
    uint64_t offset = 0;         // from the start of the tables stream
    std::vector<uint8_t> column_widths;  // 1, 2 or 4
};

struct TablesHeader {
    bool present = false;
    bool uncompressed = false;  // the #- form
    uint32_t reserved = 0;
    uint8_t major_version = 0;
    uint8_t minor_version = 0;
    uint8_t heap_sizes = 0;  // 0x01 wide #Strings, 0x02 wide #GUID, 0x04 wide #Blob, 0x40 extra data
    uint8_t reserved2 = 0;
    uint64_t valid = 0;
    uint64_t sorted = 0;
    std::optional<uint32_t> extra_data;  // the 4 bytes after the row counts, with heap size bit 0x40
    std::array<uint32_t, 64> row_counts{};  // as stored; 0 for tables not in `valid`
    std::array<TableInfo, kKnownTables> tables{};
    uint64_t rows_end = 0;  // offset in the stream past the last table walked
};

// Rows of the tables read here, their fields as stored. Heap fields are
// offsets into their heap (GUIDs 1-based indices), index fields are resolved
// to a TableRow.
struct ModuleRow { uint16_t generation; uint32_t name, mvid, enc_id, enc_base_id; };
struct TypeRefRow { TableRow resolution_scope; uint32_t name, namespace_; };
struct TypeDefRow { uint32_t flags, name, namespace_; TableRow extends; uint32_t field_list, method_list; };
struct FieldRow { uint16_t flags; uint32_t name, signature; };
struct MethodDefRow { uint32_t rva; uint16_t impl_flags, flags; uint32_t name, signature, param_list; };
struct ParamRow { uint16_t flags, sequence; uint32_t name; };
struct InterfaceImplRow { uint32_t class_; TableRow interface; };
struct MemberRefRow { TableRow class_; uint32_t name, signature; };
struct CustomAttributeRow { TableRow parent, type; uint32_t value; };
struct StandAloneSigRow { uint32_t signature; };
struct EventRow { uint16_t flags; uint32_t name; TableRow type; };
struct PropertyRow { uint16_t flags; uint32_t name, type; };
struct ModuleRefRow { uint32_t name; };
struct TypeSpecRow { uint32_t signature; };
struct ImplMapRow { uint16_t flags; TableRow member_forwarded; uint32_t import_name, import_scope; };
struct FieldRvaRow { uint32_t rva, field; };
struct AssemblyRow {
    uint32_t hash_alg_id; uint16_t major, minor, build, revision; uint32_t flags, public_key, name, culture;
};
struct AssemblyRefRow {
    uint16_t major, minor, build, revision; uint32_t flags, public_key_or_token, name, culture, hash_value;
};
struct FileRow { uint32_t flags, name, hash_value; };
struct ExportedTypeRow { uint32_t flags, type_def_id, name, namespace_; TableRow implementation; };
struct ManifestResourceRow { uint32_t offset, flags, name; TableRow implementation; };
struct NestedClassRow { uint32_t nested, enclosing; };
struct GenericParamRow { uint16_t number, flags; TableRow owner; uint32_t name; };
struct MethodSpecRow { TableRow method; uint32_t instantiation; };
// The indirection tables of the uncompressed form: each row is an index.
struct PtrRow { uint32_t target; };

struct Rows {
    std::vector<ModuleRow> module;
    std::vector<TypeRefRow> type_ref;
    std::vector<TypeDefRow> type_def;
    std::vector<PtrRow> field_ptr;
    std::vector<FieldRow> field;
    std::vector<PtrRow> method_ptr;
    std::vector<MethodDefRow> method_def;
    std::vector<PtrRow> param_ptr;
    std::vector<ParamRow> param;
    std::vector<InterfaceImplRow> interface_impl;
    std::vector<MemberRefRow> member_ref;
    std::vector<CustomAttributeRow> custom_attribute;
    std::vector<StandAloneSigRow> stand_alone_sig;
    std::vector<EventRow> event;
    std::vector<PropertyRow> property;
    std::vector<ModuleRefRow> module_ref;
    std::vector<TypeSpecRow> type_spec;
    std::vector<ImplMapRow> impl_map;
    std::vector<FieldRvaRow> field_rva;
    std::vector<AssemblyRow> assembly;
    std::vector<AssemblyRefRow> assembly_ref;
    std::vector<FileRow> file;
    std::vector<ExportedTypeRow> exported_type;
    std::vector<ManifestResourceRow> manifest_resource;
    std::vector<NestedClassRow> nested_class;
    std::vector<GenericParamRow> generic_param;
    std::vector<MethodSpecRow> method_spec;
};

// ---------------------------------------------------------------------------
// What an analyst reads

struct Version {
    uint16_t major = 0, minor = 0, build = 0, revision = 0;
    std::string text() const;  // "4.0.0.0"
};

struct AssemblyIdentity {
    std::string name;
    Version version;
    std::string culture;  // empty: neutral
    uint32_t flags = 0;
    uint32_t hash_alg_id = 0;
    std::vector<uint8_t> public_key;  // the key blob (empty when unsigned)
    // Last 8 bytes of the SHA-1 of the key, reversed, as 16 lower-case hex
    // digits; empty without a key.
    std::string public_key_token;
};

struct AssemblyReference {
    std::string name;
    Version version;
    std::string culture;
    uint32_t flags = 0;                // 0x1: the blob is a full public key
    std::vector<uint8_t> public_key_or_token;
    std::string public_key_token;      // hex, from the token or computed from the key
};

struct MethodBody {
    uint64_t file_offset = 0;      // of the header
    uint32_t code_size = 0;
    uint32_t local_var_sig_token = 0;
    uint16_t max_stack = 8;        // tiny headers imply 8
    uint16_t fat_flags = 0;
    uint8_t header_size = 0;       // 1 (tiny) or 4 * the fat header's size field
    bool fat = false;
};

struct MethodInfo {
    std::string name;
    uint32_t row = 0;         // MethodDef row (1-based)
    uint16_t flags = 0;
    uint16_t impl_flags = 0;
    uint32_t rva = 0;
    std::optional<MethodBody> body;  // read for IL methods whose header and code the file holds
    uint32_t owner = 0;       // index in Metadata::types (or UINT32_MAX when no type owns it)
};

struct TypeInfo {
    std::string namespace_;
    std::string name;
    std::string full_name;    // "Ns.Outer/Inner"
    uint32_t row = 0;         // TypeDef row (1-based)
    uint32_t flags = 0;
    std::string extends;      // the base type's name, empty for none
    std::optional<uint32_t> enclosing;  // index in Metadata::types of the enclosing type
    std::vector<uint32_t> nested;       // indices in Metadata::types
    std::vector<uint32_t> methods;      // indices in Metadata::methods
    uint32_t field_count = 0;
    uint32_t generic_parameter_count = 0;
};

struct NamespaceGroup {
    std::string name;             // empty for the global namespace
    std::vector<uint32_t> types;  // top-level types (indices in Metadata::types), in table order
};

struct MemberReference {
    uint32_t row = 0;
    std::string parent;       // "System.Net.WebClient", a module name, a method...
    std::string name;
    // A method's parameter types, joined by ","; "System.Byte[]". Empty for
    // a field and for a method without parameters.
    std::string parameters;
    // "System.Net.WebClient::DownloadString"
    std::string full_name() const { return parent + "::" + name; }
    TableRow parent_row;
    bool is_field = false;    // its signature starts with FIELD (0x06)
};

struct PInvokeImport {
    std::string dll;          // ModuleRef name
    std::string entry_point;  // ImplMap import name
    std::string method;       // "Ns.Type::Method" of the managed declaration
    uint16_t flags = 0;       // ImplMap mapping flags
};

struct ManagedResource {
    std::string name;
    uint32_t flags = 0;
    bool is_public() const { return (flags & 0x7) == 0x1; }
    enum class Where { embedded, file, assembly } where = Where::embedded;
    std::string implementation;  // the file or assembly holding it, when not embedded
    uint32_t offset = 0;         // as stored (from the start of the resources directory)
    std::optional<uint32_t> size;         // the embedded length prefix, when readable
    std::optional<uint64_t> data_offset;  // file offset of the embedded bytes, when the file holds them all
};

struct UserString {
    uint32_t heap_offset = 0;
    std::string text;         // UTF-8 (unpaired surrogates become U+FFFD)
    uint32_t utf16_length = 0;
    bool has_special = false; // the terminal byte
};

// A custom attribute whose type tells something, decoded from its blob.
struct AttributeValue {
    std::string type;         // "System.Reflection.AssemblyTitleAttribute"
    std::string target;       // "assembly", "module", a type or method name
    std::vector<std::string> arguments;  // fixed arguments as text
    std::string text() const;            // the arguments joined by ", "
};

struct TypeRefName {
    std::string namespace_;
    std::string name;
};

struct Metadata {
    bool present = false;  // the image has a CLR header that was read
    ClrHeader clr;
    bool has_root = false;
    MetadataRoot root;
    uint64_t metadata_bytes = 0;  // bytes of the metadata read
    TablesHeader tables;
    Rows rows;
    uint32_t string_heap_size = 0, blob_heap_size = 0, guid_heap_size = 0, user_string_heap_size = 0;

    std::optional<AssemblyIdentity> assembly;
    std::string module_name;
    std::vector<uint8_t> module_mvid;  // 16 bytes when readable
    std::vector<AssemblyReference> assembly_refs;
    std::vector<TypeInfo> types;        // TypeDef order
    std::vector<NamespaceGroup> namespaces;  // sorted by name
    std::vector<MethodInfo> methods;    // MethodDef order
    std::vector<MemberReference> member_refs;  // MemberRef order
    std::vector<TypeRefName> type_refs;        // TypeRef order
    std::vector<std::string> module_refs;
    std::vector<PInvokeImport> pinvokes;
    std::vector<ManagedResource> resources;
    std::vector<UserString> user_strings;
    std::vector<AttributeValue> attributes;

    // What was skipped, cut or read unusually, in the order met; at most
    // kMaxNotes lines, the last saying how many more there were.
    std::vector<std::string> notes;
};

constexpr uint32_t kMaxNotes = pecoff::limits::kMaxNotes;

// Reads the .NET metadata of `pe` (which must be open). An image without a
// CLR header gives present == false and no notes.
Metadata read_metadata(const pecoff::PEFile& pe);

}  // namespace dotnet
