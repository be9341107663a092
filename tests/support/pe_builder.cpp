/*
 * Assembles a PE image in memory from what the setters have recorded. The setters check nothing
 * and return the builder for chaining; the work happens in assemble(), which build(), layout() and
 * write() run afresh on each call. It generates the import, export and resource sections, assigns
 * addresses, then writes headers, section data, certificate table and overlay. The put helpers
 * grow the buffer with zeros as needed, so tables can be reserved first and filled in later. The
 * certificate, debug, CodeView and version functions return separate blobs for a caller to place
 * and leave the builder's state alone.
 */
#include "tests/support/pe_builder.h"

#include <QFile>
#include <QMap>
#include <algorithm>

namespace lumen::testing {

namespace {

constexpr uint32_t kLfanew = 0x80;  // without a Rich header; with one, it starts there
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kFileAlignment = 0x200;

// Integer division rounds up to a multiple: 0x201 with alignment 0x200 gives 0x400, while 0 and
// exact multiples stay as they are. The sum must fit in 32 bits.
uint32_t align_up(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Little-endian, low byte first; a write past the end extends the array with zeros. put32() and
// put64() inherit both by splitting their value into halves.
void put16(QByteArray& b, uint32_t at, uint16_t v) {
    if (b.size() < qsizetype(at + 2)) b.resize(at + 2, '\0');
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}

void put32(QByteArray& b, uint32_t at, uint32_t v) {
    put16(b, at, uint16_t(v & 0xFFFF));
    put16(b, at + 2, uint16_t(v >> 16));
}

void put64(QByteArray& b, uint32_t at, uint64_t v) {
    put32(b, at, uint32_t(v & 0xFFFFFFFFu));
    put32(b, at + 4, uint32_t(v >> 32));
}

// Overwrites in place and extends only if needed. No terminator is added, so callers that store C
// strings append the zero byte themselves.
void put_bytes(QByteArray& b, uint32_t at, const QByteArray& bytes) {
    if (b.size() < qsizetype(at + bytes.size())) b.resize(at + bytes.size(), '\0');
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
}

void pad_to(QByteArray& b, uint32_t size) {
    if (b.size() < qsizetype(size)) b.resize(size, '\0');
}

// Key order of a resource directory: names first (by name), then numbers.
bool key_less(const ResourceKey& a, const ResourceKey& b) {
    const bool a_named = std::holds_alternative<QString>(a);
    const bool b_named = std::holds_alternative<QString>(b);
    // Equal keys give false both ways round, and find_or_add() relies on that to test for
    // equality. Names compare by UTF-16 code unit, so case matters.
    if (a_named != b_named) return a_named;
    if (a_named) return std::get<QString>(a) < std::get<QString>(b);
    return std::get<uint32_t>(a) < std::get<uint32_t>(b);
}

struct GeneratedSection {
    QByteArray name;
    QByteArray data;
    uint32_t characteristics;
};

// Import directory: descriptors, then per DLL its lookup table and address
// table, then the hint/name entries and the DLL names.
struct ImportBlob {
    QByteArray bytes;
    uint32_t descriptors_size = 0;
    QList<uint32_t> lookup_offsets;   // relative to the section start
    QList<uint32_t> address_offsets;
    uint32_t iat_start = 0;
    uint32_t iat_size = 0;
};

struct ResourceBlob {
    QByteArray bytes;
    QList<uint32_t> data_entry_offsets;  // per resource, in the order added
    QList<uint32_t> data_offsets;
};

}  // namespace

PEBuilder& PEBuilder::set_pe32_plus(bool pe32_plus) { pe32_plus_ = pe32_plus; return *this; }
PEBuilder& PEBuilder::set_machine(uint16_t machine) { machine_ = machine; return *this; }
PEBuilder& PEBuilder::set_subsystem(uint16_t subsystem) { subsystem_ = subsystem; return *this; }
PEBuilder& PEBuilder::set_timestamp(uint32_t seconds) { timestamp_ = seconds; return *this; }
PEBuilder& PEBuilder::set_entry_point(uint32_t rva) { entry_point_ = rva; return *this; }
PEBuilder& PEBuilder::set_image_base(uint64_t base) { image_base_ = base; return *this; }
PEBuilder& PEBuilder::set_checksum(uint32_t checksum) { checksum_ = checksum; return *this; }
PEBuilder& PEBuilder::set_dll(bool dll) { dll_ = dll; return *this; }

// The header gets `count` as given, but at most 16 directories are written: with 20, the field
// says 20 and 16 slots follow. A lower count drops the directories beyond it and shortens the
// default optional header.
PEBuilder& PEBuilder::set_number_of_rva_and_sizes(uint32_t count) {
    number_of_rva_and_sizes_ = count;
    return *this;
}

// Moves the section table, which begins this many bytes after the start of the optional header;
// the data directories stay put. A larger value leaves zeroed room between the two, and one
// smaller than the fields need makes the section table overlap them.
PEBuilder& PEBuilder::set_size_of_optional_header(uint16_t size) {
    size_of_optional_header_ = size;
    return *this;
}

// Order matters: the first section gets RVA 0x1000, later ones follow in the order added, and the
// generated .idata, .edata and .rsrc come after them.
PEBuilder& PEBuilder::add_section(const BuilderSection& section) {
    sections_.append(section);
    return *this;
}

PEBuilder& PEBuilder::add_section(const QByteArray& name, const QByteArray& data,
                                  uint32_t characteristics) {
    BuilderSection s;
    s.name = name;
    s.data = data;
    s.characteristics = characteristics;
    return add_section(s);
}

PEBuilder& PEBuilder::add_import(const QByteArray& dll, const QList<BuilderImport>& functions) {
    imports_.append(Import{dll, functions});
    return *this;
}

// An export's ordinal is the base plus its position in the order added, so with base 5 the third
// one is ordinal 7.
PEBuilder& PEBuilder::add_export(const BuilderExport& symbol) {
    exports_.append(symbol);
    return *this;
}

PEBuilder& PEBuilder::set_export_ordinal_base(uint32_t base) {
    export_ordinal_base_ = base;
    return *this;
}

PEBuilder& PEBuilder::set_export_dll_name(const QByteArray& name) {
    export_dll_name_ = name;
    return *this;
}

PEBuilder& PEBuilder::add_resource(const BuilderResource& resource) {
    resources_.append(resource);
    return *this;
}

PEBuilder& PEBuilder::set_certificate_table(const QByteArray& table) {
    certificate_table_ = table;
    return *this;
}

// The length field counts the 8 header bytes and the content but not the padding: 5 bytes of
// content give a length of 13 in a 16-byte entry. The padding lets another entry be appended on an
// 8-byte boundary.
QByteArray PEBuilder::win_certificate(const QByteArray& content) {
    QByteArray entry;
    put32(entry, 0, uint32_t(8 + content.size()));
    put16(entry, 4, 0x0200);  // WIN_CERT_REVISION_2_0
    put16(entry, 6, 0x0002);  // WIN_CERT_TYPE_PKCS_SIGNED_DATA
    entry.append(content);
    pad_to(entry, align_up(uint32_t(entry.size()), 8));
    return entry;
}

PEBuilder& PEBuilder::set_overlay(const QByteArray& overlay) {
    overlay_ = overlay;
    return *this;
}

// Without a key, assemble() masks the entries with the checksum it computes. An empty list still
// produces a header of 24 bytes, which moves the PE signature from 0x80 to 0x98.
PEBuilder& PEBuilder::set_rich_header(const QList<BuilderRichEntry>& entries, std::optional<uint32_t> key) {
    rich_entries_ = entries;
    rich_key_ = key;
    return *this;
}

// Applied after the generated directories, so it replaces theirs; entry 4 is the exception, since
// a certificate table sets it later still. An index at or beyond the number of directories written
// has no effect.
PEBuilder& PEBuilder::set_data_directory(uint32_t index, uint32_t rva, uint32_t size) {
    directory_overrides_[index] = {rva, size};
    return *this;
}

QByteArray PEBuilder::debug_directory_entry(uint32_t type, uint32_t time_date_stamp, uint32_t size_of_data,
                                            uint32_t address_of_raw_data, uint32_t pointer_to_raw_data) {
    QByteArray e(28, '\0');
    put32(e, 4, time_date_stamp);
    put32(e, 12, type);
    put32(e, 16, size_of_data);
    put32(e, 20, address_of_raw_data);
    put32(e, 24, pointer_to_raw_data);
    return e;
}

QByteArray PEBuilder::codeview_rsds(const QByteArray& guid, uint32_t age, const QByteArray& pdb_path) {
    QByteArray r("RSDS");
    // Cutting and zero-padding the GUID to 16 bytes keeps the age at offset 4 + 16 = 20 and the
    // path at 24, whatever length was passed.
    r.append(guid.left(16).leftJustified(16, '\0'));
    put32(r, 20, age);
    r.append(pdb_path);
    r.append('\0');
    return r;
}

namespace {

QByteArray utf16_z(const QString& text) {
    QByteArray b;
    for (const QChar c : text) {
        b.append(char(c.unicode() & 0xFF));
        b.append(char(c.unicode() >> 8));
    }
    b.append(2, '\0');
    return b;
}

// One version-resource node: header, key, value and children, each part
// starting on a 32-bit boundary.
QByteArray version_node(const QString& key, const QByteArray& value, bool text, const QList<QByteArray>& children) {
    // Six bytes are held for the length, value length and type, which are filled in at the end
    // once the size is known. With the key "Translation", 6 + 24 = 30 bytes are padded to 32,
    // where the value starts.
    QByteArray n(6, '\0');
    n.append(utf16_z(key));
    pad_to(n, align_up(uint32_t(n.size()), 4));
    n.append(value);
    for (const QByteArray& child : children) {
        // Padding goes before a child and not after the last, so a node's length excludes the
        // bytes that align its next sibling.
        pad_to(n, align_up(uint32_t(n.size()), 4));
        n.append(child);
    }
    put16(n, 0, uint16_t(n.size()));
    // Text counts in 16-bit units, terminator included, and binary in bytes: "1.0" takes 8 bytes
    // and is recorded as 4, while the 52-byte fixed block is recorded as 52.
    put16(n, 2, uint16_t(text ? value.size() / 2 : value.size()));
    put16(n, 4, text ? 1 : 0);
    return n;
}

}  // namespace

QByteArray PEBuilder::version_resource(const QList<uint16_t>& file_version, const QList<uint16_t>& product_version,
                                       const QString& table, const QList<BuilderVersionString>& strings) {
    // Absent components count as 0: a version given as 1, 2 is stored as 0x00010002 followed by 0.
    auto part = [](const QList<uint16_t>& v, int i) { return uint32_t(i < v.size() ? v[i] : 0); };
    QByteArray fixed(52, '\0');
    put32(fixed, 0, 0xFEEF04BD);
    put32(fixed, 4, 0x00010000);
    put32(fixed, 8, part(file_version, 0) << 16 | part(file_version, 1));
    put32(fixed, 12, part(file_version, 2) << 16 | part(file_version, 3));
    put32(fixed, 16, part(product_version, 0) << 16 | part(product_version, 1));
    put32(fixed, 20, part(product_version, 2) << 16 | part(product_version, 3));
    QList<QByteArray> entries;
    for (const BuilderVersionString& s : strings) entries.append(version_node(s.key, utf16_z(s.value), true, {}));
    const QByteArray string_table = version_node(table, {}, true, entries);
    const QByteArray string_file_info = version_node(QStringLiteral("StringFileInfo"), {}, true, {string_table});
    return version_node(QStringLiteral("VS_VERSION_INFO"), fixed, false, {string_file_info});
}

QByteArray PEBuilder::version_resource_tables(const QList<std::pair<QString, QList<BuilderVersionString>>>& tables,
                                              const QList<std::pair<uint16_t, uint16_t>>& translations,
                                              uint32_t flags_mask, uint32_t flags, uint32_t os, uint32_t type) {
    QByteArray fixed(52, '\0');
    put32(fixed, 0, 0xFEEF04BD);
    put32(fixed, 4, 0x00010000);
    put32(fixed, 8, 0x00010000);
    put32(fixed, 16, 0x00010000);
    put32(fixed, 24, flags_mask);
    put32(fixed, 28, flags);
    put32(fixed, 32, os);
    put32(fixed, 36, type);
    QList<QByteArray> string_tables;
    for (const auto& [key, strings] : tables) {
        QList<QByteArray> entries;
        for (const BuilderVersionString& s : strings) entries.append(version_node(s.key, utf16_z(s.value), true, {}));
        string_tables.append(version_node(key, {}, true, entries));
    }
    // Four bytes per pair, so two translations make one 8-byte value in a single Translation node.
    QByteArray pairs(4 * translations.size(), '\0');
    for (int i = 0; i < translations.size(); ++i) {
        put16(pairs, 4 * i, translations[i].first);
        put16(pairs, 4 * i + 2, translations[i].second);
    }
    const QByteArray var = version_node(QStringLiteral("Translation"), pairs, false, {});
    return version_node(QStringLiteral("VS_VERSION_INFO"), fixed, false,
                        {version_node(QStringLiteral("StringFileInfo"), {}, true, string_tables),
                         version_node(QStringLiteral("VarFileInfo"), {}, true, {var})});
}

namespace {

// `rva` may enter stored values but no size or offset, or the sizing pass in assemble() would
// disagree with the final one. For one DLL with one named function in PE32+, the descriptors take
// bytes 0 to 39, the lookup table starts at 40, the address table at 56 and the names at 72.
ImportBlob build_imports(const QList<QByteArray>& dlls, const QList<QList<BuilderImport>>& functions,
                         uint32_t rva, bool pe32_plus) {
    ImportBlob blob;
    const uint32_t ptr = pe32_plus ? 8 : 4;
    blob.descriptors_size = uint32_t(dlls.size() + 1) * 20;
    uint32_t cursor = blob.descriptors_size;
    for (const auto& list : functions) {
        blob.lookup_offsets.append(cursor);
        cursor += uint32_t(list.size() + 1) * ptr;
    }
    blob.iat_start = cursor;
    for (const auto& list : functions) {
        blob.address_offsets.append(cursor);
        cursor += uint32_t(list.size() + 1) * ptr;
    }
    blob.iat_size = cursor - blob.iat_start;
    QByteArray& b = blob.bytes;
    // Reserving the tables as zeros supplies the terminating descriptor and the closing null entry
    // of each thunk table, and makes b.size() the place where names are appended.
    pad_to(b, cursor);
    for (int i = 0; i < dlls.size(); ++i) {
        for (int j = 0; j < functions[i].size(); ++j) {
            const BuilderImport& f = functions[i][j];
            uint64_t thunk;
            if (!f.name.isEmpty()) {
                cursor = align_up(uint32_t(b.size()), 2);
                put16(b, cursor, f.ordinal.value_or(0));
                put_bytes(b, cursor + 2, f.name + QByteArray(1, '\0'));
                thunk = rva + cursor;
            } else {
                // The top bit, 63 or 31 by format, marks an import by ordinal; ordinal 42 in PE32
                // gives 0x8000002A.
                thunk = (pe32_plus ? (uint64_t(1) << 63) : uint64_t(0x80000000u)) | f.ordinal.value_or(0);
            }
            // Both tables begin with the same values; a loader overwrites the address table with
            // resolved addresses and leaves the lookup table as it was.
            for (uint32_t table : {blob.lookup_offsets[i], blob.address_offsets[i]}) {
                if (pe32_plus)
                    put64(b, table + uint32_t(j) * ptr, thunk);
                else
                    put32(b, table + uint32_t(j) * ptr, uint32_t(thunk));
            }
        }
        const uint32_t name_at = uint32_t(b.size());
        put_bytes(b, name_at, dlls[i] + QByteArray(1, '\0'));
        const uint32_t d = uint32_t(i) * 20;
        put32(b, d, rva + blob.lookup_offsets[i]);
        put32(b, d + 4, 0);
        put32(b, d + 8, 0);
        put32(b, d + 12, rva + name_at);
        put32(b, d + 16, rva + blob.address_offsets[i]);
    }
    return blob;
}

QByteArray build_exports(const QList<BuilderExport>& exports, uint32_t base, const QByteArray& dll_name,
                         uint32_t timestamp, uint32_t rva) {
    const uint32_t n = uint32_t(exports.size());
    // Positions in `exports` rather than copies, so that sorting the names leaves the address
    // table in the order added. Exports with an empty name are reachable by ordinal alone.
    QList<int> named;
    for (int i = 0; i < exports.size(); ++i)
        if (!exports[i].name.isEmpty()) named.append(i);
    // Loaders search the name table by bisection, so it must be sorted; the stable sort keeps
    // equal names in the order added.
    std::stable_sort(named.begin(), named.end(),
                     [&](int a, int b) { return exports[a].name < exports[b].name; });
    const uint32_t k = uint32_t(named.size());
    const uint32_t functions_at = 40;
    const uint32_t names_at = functions_at + 4 * n;
    const uint32_t ordinals_at = names_at + 4 * k;
    QByteArray b;
    // The fixed tables are reserved before any string is appended. With two named exports,
    // addresses start at 40, names at 48, ordinals at 56, and the DLL name at 60.
    pad_to(b, align_up(ordinals_at + 2 * k, 4));
    const uint32_t dll_name_at = uint32_t(b.size());
    put_bytes(b, dll_name_at, dll_name + QByteArray(1, '\0'));
    put32(b, 4, timestamp);
    put32(b, 12, rva + dll_name_at);
    put32(b, 16, base);
    put32(b, 20, n);
    put32(b, 24, k);
    put32(b, 28, rva + functions_at);
    put32(b, 32, rva + names_at);
    put32(b, 36, rva + ordinals_at);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t address = exports[int(i)].rva;
        // An address inside the export directory's own range is what marks a forwarder, so its
        // text must lie in this blob; assemble() declares the whole section as the directory.
        if (!exports[int(i)].forwarder.isEmpty()) {
            address = rva + uint32_t(b.size());
            put_bytes(b, uint32_t(b.size()), exports[int(i)].forwarder + QByteArray(1, '\0'));
        }
        put32(b, functions_at + 4 * i, address);
    }
    for (uint32_t j = 0; j < k; ++j) {
        const int index = named[int(j)];
        put32(b, names_at + 4 * j, rva + uint32_t(b.size()));
        put_bytes(b, uint32_t(b.size()), exports[index].name + QByteArray(1, '\0'));
        // The ordinal table stores the index without the base. For exports "b" then "a" with base
        // 1, the sorted names are a, b, the stored indices 1, 0, and "a" has ordinal 2.
        put16(b, ordinals_at + 2 * j, uint16_t(index));
    }
    return b;
}

ResourceBlob build_resources(const QList<BuilderResource>& resources, uint32_t rva) {
    // One node per directory: its sorted keys, and for each key either a
    // child directory or a resource index.
    struct Node {
        QList<ResourceKey> keys;
        QList<int> children;  // directory node index, or -1 for a data entry
        QList<int> leaves;    // resource index when children[i] == -1
    };
    QList<Node> nodes(1);
    auto find_or_add = [&](int node, const ResourceKey& key, bool leaf, int resource) {
        Node& n = nodes[node];
        int pos = 0;
        while (pos < n.keys.size() && key_less(n.keys[pos], key)) ++pos;
        // The scan stopped at the first key not less than `key`, so one comparison the other way
        // proves them equal, and resources of the same type, or type and name, share a directory.
        if (!leaf && pos < n.keys.size() && !key_less(key, n.keys[pos]) && n.children[pos] >= 0)
            return n.children[pos];
        if (leaf)
            while (pos < n.keys.size() && !key_less(key, n.keys[pos])) ++pos;  // keep duplicates in order
        const int child = leaf ? -1 : int(nodes.size());
        nodes[node].keys.insert(pos, key);
        nodes[node].children.insert(pos, child);
        nodes[node].leaves.insert(pos, resource);
        // Last, because append() may move the nodes and leave `n` dangling.
        if (!leaf) nodes.append(Node{});
        return child;
    };
    for (int i = 0; i < resources.size(); ++i) {
        const int type = find_or_add(0, resources[i].type, false, -1);
        const int name = find_or_add(type, resources[i].name, false, -1);
        find_or_add(name, ResourceKey(resources[i].language), true, i);
    }

    // Directories in breadth-first order, then data entries, strings, data.
    QList<int> order{0};
    // The list grows while it is walked, so the loop goes by index and reads size() afresh on each
    // turn.
    for (int i = 0; i < order.size(); ++i)
        for (int child : nodes[order[i]].children)
            if (child >= 0) order.append(child);
    QMap<int, uint32_t> dir_offset;
    uint32_t cursor = 0;
    // A directory takes 16 bytes and 8 more per entry. A single resource with numeric keys makes
    // three directories at 0, 24 and 48, its data entry at 72 and its data at 88.
    for (int node : order) {
        dir_offset[node] = cursor;
        cursor += 16 + 8 * uint32_t(nodes[node].keys.size());
    }
    ResourceBlob blob;
    blob.data_entry_offsets = QList<uint32_t>(resources.size(), 0);
    blob.data_offsets = QList<uint32_t>(resources.size(), 0);
    for (int node : order)
        for (int i = 0; i < nodes[node].keys.size(); ++i)
            if (nodes[node].children[i] < 0) {
                // Stored under the resource's index, so the offsets keep the order added although
                // the entries follow the tree.
                blob.data_entry_offsets[nodes[node].leaves[i]] = cursor;
                cursor += 16;
            }
    QByteArray& b = blob.bytes;
    pad_to(b, cursor);
    for (int node : order) {
        const Node& n = nodes[node];
        const uint32_t at = dir_offset[node];
        uint16_t named = 0;
        for (const auto& key : n.keys)
            if (std::holds_alternative<QString>(key)) ++named;
        put16(b, at + 12, named);
        put16(b, at + 14, uint16_t(n.keys.size() - named));
        for (int i = 0; i < n.keys.size(); ++i) {
            const uint32_t e = at + 16 + 8 * uint32_t(i);
            if (std::holds_alternative<QString>(n.keys[i])) {
                const QString name = std::get<QString>(n.keys[i]);
                // A directory string is a 16-bit length and that many UTF-16 units, with no
                // terminator; the high bit in the entry says that an offset to such a string
                // stands in place of a number.
                const uint32_t s = align_up(uint32_t(b.size()), 2);
                put16(b, s, uint16_t(name.size()));
                for (int c = 0; c < name.size(); ++c) put16(b, s + 2 + 2 * uint32_t(c), name[c].unicode());
                put32(b, e, 0x80000000u | s);
            } else {
                put32(b, e, std::get<uint32_t>(n.keys[i]));
            }
            // The high bit tells a subdirectory from a data entry. These offsets count from the
            // section start, whereas the address in a data entry below is an RVA.
            put32(b, e + 4, n.children[i] >= 0 ? (0x80000000u | dir_offset[n.children[i]])
                                                : blob.data_entry_offsets[n.leaves[i]]);
        }
    }
    for (int i = 0; i < resources.size(); ++i) {
        const uint32_t at = align_up(uint32_t(b.size()), 8);
        blob.data_offsets[i] = at;
        put_bytes(b, at, resources[i].data);
        pad_to(b, at + uint32_t(resources[i].data.size()));
        const uint32_t entry = blob.data_entry_offsets[i];
        put32(b, entry, rva + at);
        put32(b, entry + 4, uint32_t(resources[i].data.size()));
    }
    return blob;
}

}  // namespace

PEBuilder::Image PEBuilder::assemble() const {
    Image image;
    QByteArray& b = image.bytes;
    BuilderLayout& layout = image.layout;

    // Generated directories go into their own sections after the user's.
    // Their contents depend on their RVA but their sizes do not, so each is
    // built once at RVA 0 to learn its size.
    QList<QByteArray> import_dlls;
    QList<QList<BuilderImport>> import_functions;
    for (const auto& imp : imports_) {
        import_dlls.append(imp.dll);
        import_functions.append(imp.functions);
    }
    QList<BuilderSection> all = sections_;
    // -1 marks a section that was not generated; the indices stay valid because later sections are
    // appended behind them.
    int import_index = -1, export_index = -1, resource_index = -1;
    if (!imports_.isEmpty()) {
        import_index = int(all.size());
        all.append(BuilderSection{".idata", build_imports(import_dlls, import_functions, 0, pe32_plus_).bytes,
                                  0xC0000040, {}, {}, {}});
    }
    if (!exports_.isEmpty()) {
        export_index = int(all.size());
        all.append(BuilderSection{".edata",
                                  build_exports(exports_, export_ordinal_base_, export_dll_name_, timestamp_, 0),
                                  0x40000040, {}, {}, {}});
    }
    if (!resources_.isEmpty()) {
        resource_index = int(all.size());
        all.append(BuilderSection{".rsrc", build_resources(resources_, 0).bytes, 0x40000040, {}, {}, {}});
    }

    const uint32_t directories_written = std::min<uint32_t>(number_of_rva_and_sizes_, 16);
    const uint32_t optional_fixed = pe32_plus_ ? 112 : 96;
    // Without an override the header ends right after the written directories: 112 + 8 * 16 = 240
    // bytes for PE32+ with sixteen.
    const uint16_t size_of_optional_header =
        size_of_optional_header_.value_or(uint16_t(optional_fixed + 8 * directories_written));
    // Four words at the front, two per entry and two at the end: two entries give 40 bytes, and
    // the PE signature moves to 0x80 + 40 = 0xA8.
    const uint32_t rich_size = rich_entries_ ? uint32_t(16 + 8 * rich_entries_->size() + 8) : 0;
    const uint32_t lfanew = rich_entries_ ? align_up(kLfanew + rich_size, 8) : kLfanew;
    layout.pe_offset = lfanew;
    layout.coff_offset = lfanew + 4;
    layout.optional_header_offset = layout.coff_offset + 20;
    layout.data_directories_offset = layout.optional_header_offset + optional_fixed;
    layout.section_table_offset = layout.optional_header_offset + size_of_optional_header;
    const uint32_t headers_end = layout.section_table_offset + 40 * uint32_t(all.size());
    // The maximum matters when the optional header is set so small that the section table ends
    // before the directories do.
    const uint32_t size_of_headers = align_up(std::max(headers_end, layout.data_directories_offset + 8 * directories_written),
                                              kFileAlignment);

    // Addresses: virtual addresses from 0x1000, raw data at file-aligned offsets.
    QList<uint32_t> vas, raws;
    uint32_t va = kSectionAlignment;
    uint32_t file_cursor = size_of_headers;
    layout.image_end = size_of_headers;
    for (const auto& s : all) {
        vas.append(va);
        const uint32_t vsize = s.virtual_size.value_or(uint32_t(s.data.size()));
        // The 1 gives an empty section a page of its own, so that no two sections share an RVA.
        // Data longer than the virtual size also counts: 0x1200 bytes advance the address by
        // 0x2000.
        va += align_up(std::max<uint32_t>({vsize, uint32_t(s.data.size()), 1}), kSectionAlignment);
        // An empty section has file offset 0 and moves neither the cursor nor image_end, which
        // thus marks the end of the last section data, before certificates and overlay.
        if (s.data.isEmpty()) {
            raws.append(0);
        } else {
            const uint32_t raw = align_up(file_cursor, kFileAlignment);
            raws.append(raw);
            file_cursor = raw + uint32_t(s.data.size());
            layout.image_end = file_cursor;
        }
    }
    layout.section_raw_offsets = raws;
    layout.section_rvas = vas;
    layout.size_of_image = va;

    // Rebuild the generated sections at their real RVAs.
    ImportBlob imports;
    ResourceBlob resources;
    if (import_index >= 0) {
        imports = build_imports(import_dlls, import_functions, vas[import_index], pe32_plus_);
        all[import_index].data = imports.bytes;
        layout.import_directory_offset = raws[import_index];
        layout.import_directory_rva = vas[import_index];
        for (int i = 0; i < imports.lookup_offsets.size(); ++i) {
            layout.import_lookup_offsets.append(raws[import_index] + imports.lookup_offsets[i]);
            layout.import_address_offsets.append(raws[import_index] + imports.address_offsets[i]);
            layout.import_address_rvas.append(vas[import_index] + imports.address_offsets[i]);
        }
    }
    if (export_index >= 0) {
        all[export_index].data =
            build_exports(exports_, export_ordinal_base_, export_dll_name_, timestamp_, vas[export_index]);
        layout.export_directory_offset = raws[export_index];
        layout.export_directory_rva = vas[export_index];
    }
    if (resource_index >= 0) {
        resources = build_resources(resources_, vas[resource_index]);
        all[resource_index].data = resources.bytes;
        layout.resource_directory_offset = raws[resource_index];
        layout.resource_directory_rva = vas[resource_index];
        for (int i = 0; i < resources.data_entry_offsets.size(); ++i) {
            layout.resource_data_entry_offsets.append(raws[resource_index] + resources.data_entry_offsets[i]);
            layout.resource_data_offsets.append(raws[resource_index] + resources.data_offsets[i]);
        }
    }

    // DOS header and stub.
    b.fill('\0', size_of_headers);
    b[0] = 'M';
    b[1] = 'Z';
    put16(b, 0x02, 0x90);
    put16(b, 0x04, 3);
    put16(b, 0x08, 4);
    put16(b, 0x0C, 0xFFFF);
    put16(b, 0x10, 0xB8);
    put16(b, 0x18, 0x40);
    put_bytes(b, 0x40, QByteArray::fromHex("0e1fba0e00b409cd21b8014ccd21"));
    // The message ends at 0x79, below 0x80, so it does not reach the Rich header or the PE
    // signature.
    put_bytes(b, 0x4E, "This program cannot be run in DOS mode.\r\r\n$");
    if (rich_entries_) {
        // The linker's checksum: the header's offset, every byte before it
        // rotated left by its offset (e_lfanew, still zero here, skipped), and
        // every comp id rotated left by its count.
        auto rol = [](uint32_t v, uint32_t n) { n &= 31; return n ? (v << n) | (v >> (32 - n)) : v; };
        uint32_t checksum = kLfanew;
        for (uint32_t i = 0; i < kLfanew; ++i)
            if (i < 0x3C || i >= 0x40) checksum += rol(uchar(b[i]), i);
        for (const BuilderRichEntry& e : *rich_entries_)
            checksum += rol(uint32_t(e.product_id) << 16 | e.build, e.count);
        // A key given by the caller is used as it is, even if it differs from the checksum.
        const uint32_t key = rich_key_.value_or(checksum);
        uint32_t at = kLfanew;
        auto word = [&](uint32_t v) { put32(b, at, v); at += 4; };
        word(0x536E6144 ^ key);  // "DanS"
        for (int i = 0; i < 3; ++i) word(key);
        for (const BuilderRichEntry& e : *rich_entries_) {
            word((uint32_t(e.product_id) << 16 | e.build) ^ key);
            word(e.count ^ key);
        }
        // Unmasked, so that a reader can find the end, take the key after it and unmask backwards
        // to the start.
        word(0x68636952);  // "Rich"
        word(key);
        layout.rich_offset = kLfanew;
    }
    put32(b, 0x3C, lfanew);

    // PE signature and COFF header.
    put_bytes(b, layout.pe_offset, QByteArray("PE\0\0", 4));
    const uint32_t c = layout.coff_offset;
    put16(b, c, machine_.value_or(pe32_plus_ ? 0x8664 : 0x14C));
    put16(b, c + 2, uint16_t(all.size()));
    put32(b, c + 4, timestamp_);
    put16(b, c + 16, size_of_optional_header);
    uint16_t characteristics = pe32_plus_ ? 0x0022 : 0x0102;
    if (dll_) characteristics |= 0x2000;
    put16(b, c + 18, characteristics);

    // Optional header.
    uint32_t size_of_code = 0, size_of_data = 0, base_of_code = 0, base_of_data = 0;
    for (int i = 0; i < all.size(); ++i) {
        // A section flagged as both code and data counts as code. Zero can stand for "no base yet"
        // because section RVAs start at 0x1000.
        if (all[i].characteristics & 0x20) {
            size_of_code += uint32_t(all[i].data.size());
            if (!base_of_code) base_of_code = vas[i];
        } else if (all[i].characteristics & 0x40) {
            size_of_data += uint32_t(all[i].data.size());
            if (!base_of_data) base_of_data = vas[i];
        }
    }
    const uint64_t image_base =
        image_base_.value_or(pe32_plus_ ? (dll_ ? 0x180000000ull : 0x140000000ull) : (dll_ ? 0x10000000ull : 0x400000ull));
    const uint32_t o = layout.optional_header_offset;
    put16(b, o, pe32_plus_ ? 0x20B : 0x10B);
    b[o + 2] = 2;  // linker version
    b[o + 3] = 38;
    put32(b, o + 4, size_of_code);
    put32(b, o + 8, size_of_data);
    // The default is the start of the first section, code or not; callers with their entry
    // elsewhere must set the RVA.
    put32(b, o + 16, entry_point_.value_or(vas.isEmpty() ? 0 : vas[0]));
    put32(b, o + 20, base_of_code);
    uint32_t p;
    // PE32+ has no BaseOfData and uses its four bytes to widen the image base, so both formats
    // reach the common fields at o + 32.
    if (pe32_plus_) {
        put64(b, o + 24, image_base);
        p = o + 32;
    } else {
        put32(b, o + 24, base_of_data);
        put32(b, o + 28, uint32_t(image_base));
        p = o + 32;
    }
    put32(b, p, kSectionAlignment);
    put32(b, p + 4, kFileAlignment);
    put16(b, p + 8, 4);    // operating system version
    put16(b, p + 16, 4);   // subsystem version
    put32(b, p + 24, layout.size_of_image);
    put32(b, p + 28, size_of_headers);
    put32(b, p + 32, checksum_);
    put16(b, p + 36, subsystem_);
    put16(b, p + 38, dll_ ? 0x0140 : 0x0100);
    const uint32_t stack = p + 40;
    // The four stack and heap sizes are 8 bytes wide in PE32+ and 4 in PE32, which puts the
    // directory count at o + 108 or o + 92, four bytes before the directories.
    if (pe32_plus_) {
        put64(b, stack, 0x100000);
        put64(b, stack + 8, 0x1000);
        put64(b, stack + 16, 0x100000);
        put64(b, stack + 24, 0x1000);
        put32(b, stack + 36, number_of_rva_and_sizes_);
    } else {
        put32(b, stack, 0x100000);
        put32(b, stack + 4, 0x1000);
        put32(b, stack + 8, 0x100000);
        put32(b, stack + 12, 0x1000);
        put32(b, stack + 20, number_of_rva_and_sizes_);
    }

    // Data directories, as far as the header declares them.
    auto directory = [&](uint32_t index, uint32_t address, uint32_t size) {
        if (index < directories_written) {
            put32(b, layout.data_directories_offset + 8 * index, address);
            put32(b, layout.data_directories_offset + 8 * index + 4, size);
        }
    };
    if (export_index >= 0) directory(0, vas[export_index], uint32_t(all[export_index].data.size()));
    if (import_index >= 0) {
        // Entry 1 covers the descriptors with their terminator, not the tables and names behind
        // them.
        directory(1, vas[import_index], imports.descriptors_size);
        directory(12, vas[import_index] + imports.iat_start, imports.iat_size);
    }
    if (resource_index >= 0) directory(2, vas[resource_index], uint32_t(all[resource_index].data.size()));
    for (auto it = directory_overrides_.cbegin(); it != directory_overrides_.cend(); ++it)
        directory(it.key(), it.value().first, it.value().second);

    // Section table and raw data.
    for (int i = 0; i < all.size(); ++i) {
        const BuilderSection& s = all[i];
        const uint32_t h = layout.section_table_offset + 40 * uint32_t(i);
        // Eight characters fill the field with no terminator, and longer names are cut.
        put_bytes(b, h, s.name.left(8));
        put32(b, h + 8, s.virtual_size.value_or(uint32_t(s.data.size())));
        put32(b, h + 12, vas[i]);
        // The size and offset overrides change the header alone; the data itself still goes to
        // raws[i], so a header can declare a range that does not match it.
        put32(b, h + 16, s.size_of_raw_data.value_or(uint32_t(s.data.size())));
        put32(b, h + 20, s.pointer_to_raw_data.value_or(raws[i]));
        put32(b, h + 36, s.characteristics);
        if (!s.data.isEmpty()) {
            // Fills the gap up to the aligned offset; the last section gets no padding up to the
            // file alignment after its data.
            pad_to(b, raws[i]);
            put_bytes(b, raws[i], s.data);
        }
    }

    if (!certificate_table_.isEmpty()) {
        const uint32_t at = align_up(uint32_t(b.size()), 8);
        pad_to(b, at);
        layout.certificate_offset = at;
        b.append(certificate_table_);
        // Entry 4 holds a file offset where the others hold RVAs, since certificates are not
        // mapped into memory.
        directory(4, at, uint32_t(certificate_table_.size()));
    }
    if (!overlay_.isEmpty()) {
        // The overlay follows directly, with no alignment, and its offset stays unset when there
        // is none.
        layout.overlay_offset = uint32_t(b.size());
        b.append(overlay_);
    }
    return image;
}

QByteArray PEBuilder::build() const { return assemble().bytes; }

// Matches the bytes of build() as long as no setter runs between the two calls.
BuilderLayout PEBuilder::layout() const { return assemble().layout; }

bool PEBuilder::write(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray bytes = build();
    // flush() hands over what QFile still buffers, so a failure at that point also gives false.
    return file.write(bytes) == bytes.size() && file.flush();
}

}  // namespace lumen::testing
