// Builds small PE32/PE32+ images in memory, so a test states exactly the bytes
// it needs: sections, imports by name and ordinal, exports (named, ordinal-only,
// forwarded), resources with numeric or string-named entries, a certificate
// table, an overlay. layout() tells where each structure landed so a test can
// break single fields afterwards.
#pragma once

#include <QByteArray>
#include <QList>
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

// A resource directory key: a numeric identifier or a name string.
using ResourceKey = std::variant<uint32_t, QString>;

struct BuilderResource {
    ResourceKey type;
    ResourceKey name;
    uint32_t language = 1033;
    QByteArray data;
};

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

    PEBuilder& add_section(const BuilderSection& section);
    PEBuilder& add_section(const QByteArray& name, const QByteArray& data,
                           uint32_t characteristics = 0x60000020);
    PEBuilder& add_import(const QByteArray& dll, const QList<BuilderImport>& functions);
    PEBuilder& add_export(const BuilderExport& symbol);
    PEBuilder& set_export_ordinal_base(uint32_t base);
    PEBuilder& add_resource(const BuilderResource& resource);
    // Raw certificate table bytes (WIN_CERTIFICATE entries), placed after the
    // last section and before any overlay.
    PEBuilder& set_certificate_table(const QByteArray& table);
    // One WIN_CERTIFICATE entry with `content` and dwLength = 8 + content size.
    static QByteArray win_certificate(const QByteArray& content);
    PEBuilder& set_overlay(const QByteArray& overlay);

    QByteArray build() const;
    BuilderLayout layout() const;  // offsets of the image build() returns
    // Writes build() to `path`; false on failure.
    bool write(const QString& path) const;
};

}  // namespace lumen::testing
