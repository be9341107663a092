// Builds small PE32/PE32+ images in memory, so a test states exactly the bytes
// it needs: sections, imports by name and ordinal, exports (named, ordinal-only,
// forwarded), resources with numeric or string-named entries, a certificate
// table, an overlay. layout() tells where each structure landed so a test can
// break single fields afterwards.
//
// Layout of a built image: DOS header (e_lfanew 0x80), PE signature, COFF
// header, optional header with 16 data directories, section table; then each
// user section's raw data at the next 0x200 boundary (SectionAlignment 0x1000,
// FileAlignment 0x200), then the generated ".idata", ".edata" and ".rsrc"
// sections when imports, exports or resources were added. SizeOfRawData is
// the data's exact size (not rounded), so a section reads back exactly the
// bytes given. The certificate table follows the last section's raw data at
// the next 8-byte boundary, then the overlay.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <cstdint>
#include <optional>
#include <variant>

namespace lumen::testing {

struct BuilderSection {
    QByteArray name;          // raw 8-byte field content (shorter is NUL-padded)
    QByteArray data;          // raw data
    uint32_t characteristics = 0x60000020;  // code, execute, read
    std::optional<uint32_t> virtual_size;         // default: data size
    std::optional<uint32_t> pointer_to_raw_data;  // override as stored
    std::optional<uint32_t> size_of_raw_data;     // override as stored
};

struct BuilderImport {
    QByteArray name;                 // by name when non-empty
    std::optional<uint16_t> ordinal; // by ordinal when set
};

struct BuilderExport {
    QByteArray name;                   // empty: exported by ordinal only
    uint32_t rva = 0x1000;             // ignored for a forwarder
    QByteArray forwarder;              // "DLL.Func" makes a forwarded export
};
// Exports get ordinals ordinal base + position, in the order they were added.
// The name pointer table is sorted by name, as loaders expect.

// A resource directory key: a numeric identifier or a name string.
using ResourceKey = std::variant<uint32_t, QString>;

struct BuilderResource {
    ResourceKey type;
    ResourceKey name;
    uint32_t language = 1033;
    QByteArray data;
};
// One Rich header entry: a tool's product id and build, and how many objects it made.
struct BuilderRichEntry {
    uint16_t product_id = 0;
    uint16_t build = 0;
    uint32_t count = 0;
};

// One String of a version resource's StringFileInfo.
struct BuilderVersionString {
    QString key;
    QString value;
};

// Resource directories list named entries first (in name order), then
// numbered ones (ascending), as Windows writes them.

struct BuilderLayout {
    uint32_t pe_offset = 0;             // "PE\0\0"
    uint32_t coff_offset = 0;
    uint32_t optional_header_offset = 0;
    uint32_t data_directories_offset = 0;
    uint32_t section_table_offset = 0;
    QList<uint32_t> section_raw_offsets;
    std::optional<uint32_t> import_directory_offset;    // file offsets
    std::optional<uint32_t> export_directory_offset;
    std::optional<uint32_t> resource_directory_offset;
    std::optional<uint32_t> certificate_offset;
    std::optional<uint32_t> overlay_offset;
    uint32_t image_end = 0;  // end of the last section's raw data
    // Generated sections: file offset of each one's raw data, and its RVA.
    std::optional<uint32_t> import_directory_rva;
    std::optional<uint32_t> export_directory_rva;
    std::optional<uint32_t> resource_directory_rva;
    // Per import DLL, in the order added: file offsets of its import lookup
    // table and of its import address table (first thunk).
    QList<uint32_t> import_lookup_offsets;
    QList<uint32_t> import_address_offsets;
    QList<uint32_t> import_address_rvas;
    // Per resource, in the order added: file offset of its data entry
    // (IMAGE_RESOURCE_DATA_ENTRY) and of its data.
    QList<uint32_t> resource_data_entry_offsets;
    QList<uint32_t> resource_data_offsets;
    uint32_t size_of_image = 0;
    // RVA of every section in table order, generated ones included.
    QList<uint32_t> section_rvas;
    std::optional<uint32_t> rich_offset;  // "DanS"
};

class PEBuilder {
public:
    PEBuilder& set_pe32_plus(bool pe32_plus);   // default PE32
    PEBuilder& set_machine(uint16_t machine);   // default 0x14C (0x8664 once set_pe32_plus)
    PEBuilder& set_subsystem(uint16_t subsystem);  // default 2
    PEBuilder& set_timestamp(uint32_t seconds);
    PEBuilder& set_entry_point(uint32_t rva);
    PEBuilder& set_image_base(uint64_t base);
    PEBuilder& set_checksum(uint32_t checksum);
    PEBuilder& set_dll(bool dll);
    // Defaults: 16 entries, and the optional header's size that holds them.
    PEBuilder& set_number_of_rva_and_sizes(uint32_t count);
    PEBuilder& set_size_of_optional_header(uint16_t size);

    PEBuilder& add_section(const BuilderSection& section);
    PEBuilder& add_section(const QByteArray& name, const QByteArray& data,
                           uint32_t characteristics = 0x60000020);
    PEBuilder& add_import(const QByteArray& dll, const QList<BuilderImport>& functions);
    PEBuilder& add_export(const BuilderExport& symbol);
    PEBuilder& set_export_ordinal_base(uint32_t base);
    PEBuilder& set_export_dll_name(const QByteArray& name);  // default "builder.dll"
    PEBuilder& add_resource(const BuilderResource& resource);
    // Raw certificate table bytes (WIN_CERTIFICATE entries), placed after the
    // last section and before any overlay.
    PEBuilder& set_certificate_table(const QByteArray& table);
    // One WIN_CERTIFICATE entry with `content` and dwLength = 8 + content size.
    static QByteArray win_certificate(const QByteArray& content);
    PEBuilder& set_overlay(const QByteArray& overlay);
    // A Rich header at 0x80, after the DOS stub; the PE header then moves to
    // the next 8-byte boundary after it. The key defaults to the checksum the
    // linker computes; another key makes an inconsistent header.
    PEBuilder& set_rich_header(const QList<BuilderRichEntry>& entries, std::optional<uint32_t> key = {});
    // Points data directory `index` at `rva` and `size`, e.g. into a user
    // section (layout().section_rvas); it overrides a generated directory.
    PEBuilder& set_data_directory(uint32_t index, uint32_t rva, uint32_t size);

    // Bytes of structures for a user section's data.
    // IMAGE_DEBUG_DIRECTORY (28 bytes).
    static QByteArray debug_directory_entry(uint32_t type, uint32_t time_date_stamp, uint32_t size_of_data,
                                            uint32_t address_of_raw_data, uint32_t pointer_to_raw_data);
    // A CodeView RSDS record: signature, 16 GUID bytes as stored, age, NUL-terminated path.
    static QByteArray codeview_rsds(const QByteArray& guid, uint32_t age, const QByteArray& pdb_path);
    // A VS_VERSIONINFO with a VS_FIXEDFILEINFO (file and product version as
    // four parts each) and one StringFileInfo table `table` holding `strings`.
    static QByteArray version_resource(const QList<uint16_t>& file_version, const QList<uint16_t>& product_version,
                                       const QString& table, const QList<BuilderVersionString>& strings);
    // A VS_VERSIONINFO with version 1.0.0.0, the VS_FIXEDFILEINFO flags mask,
    // flags, OS and type given, a StringFileInfo of every table in `tables`
    // (key, strings) in that order, and a VarFileInfo whose Translation holds
    // `translations` (language, code page).
    static QByteArray version_resource_tables(const QList<std::pair<QString, QList<BuilderVersionString>>>& tables,
                                              const QList<std::pair<uint16_t, uint16_t>>& translations,
                                              uint32_t flags_mask, uint32_t flags, uint32_t os, uint32_t type);

    QByteArray build() const;
    BuilderLayout layout() const;  // offsets of the image build() returns
    // Writes build() to `path`; false on failure.
    bool write(const QString& path) const;

private:
    struct Import {
        QByteArray dll;
        QList<BuilderImport> functions;
    };
    struct Image {
        QByteArray bytes;
        BuilderLayout layout;
    };
    Image assemble() const;

    bool pe32_plus_ = false;
    std::optional<uint16_t> machine_;
    uint16_t subsystem_ = 2;
    uint32_t timestamp_ = 0;
    std::optional<uint32_t> entry_point_;
    std::optional<uint64_t> image_base_;
    uint32_t checksum_ = 0;
    bool dll_ = false;
    uint32_t number_of_rva_and_sizes_ = 16;
    std::optional<uint16_t> size_of_optional_header_;
    QList<BuilderSection> sections_;
    QList<Import> imports_;
    QList<BuilderExport> exports_;
    uint32_t export_ordinal_base_ = 1;
    QByteArray export_dll_name_ = "builder.dll";
    QList<BuilderResource> resources_;
    QByteArray certificate_table_;
    QByteArray overlay_;
    std::optional<QList<BuilderRichEntry>> rich_entries_;
    std::optional<uint32_t> rich_key_;
    QMap<uint32_t, std::pair<uint32_t, uint32_t>> directory_overrides_;
};

}  // namespace lumen::testing
