// Builds .NET metadata by hand, so a test states the exact bytes of every
// table row, heap and stream header, and wraps it in a PE image with a CLR
// header. Row cells are given with their widths: the builder computes none,
// so a test also says which index widths it expects the reader to use.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>

namespace lumen::testing {

// A cell: its width in bytes (2 or 4) and its value.
using Cell = std::pair<int, uint32_t>;
QByteArray row(const QList<Cell>& cells);

struct MetadataStream {
    QByteArray name;  // written NUL-terminated and padded, unless raw_name is set
    QByteArray data;
    std::optional<QByteArray> raw_name;       // the name bytes exactly as written (no NUL added)
    std::optional<uint32_t> offset_override;  // as stored
    std::optional<uint32_t> size_override;
};

class MetadataBuilder {
public:
    MetadataBuilder();
    // Heap entries; each returns its offset (GUIDs: their 1-based index).
    uint32_t add_string(const QByteArray& utf8);
    uint32_t add_blob(const QByteArray& bytes);
    uint32_t add_user_string(const QString& text);
    uint32_t add_guid(const QByteArray& sixteen);

    // Rows of table `table`, each the bytes row() made.
    MetadataBuilder& add_row(int table, const QByteArray& bytes);
    // A row count stored instead of the number of rows added.
    MetadataBuilder& set_row_count(int table, uint32_t count);
    MetadataBuilder& set_heap_sizes(uint8_t flags);
    MetadataBuilder& set_extra_data(uint32_t value);  // written when heap sizes has 0x40
    MetadataBuilder& set_tables_name(const QByteArray& name);  // "#~" or "#-"
    MetadataBuilder& set_version(const QByteArray& version);   // default "v4.0.30319"

    // The tables stream alone, and the metadata root with its streams:
    // #~, #Strings, #US, #GUID, #Blob, then any extra streams.
    QByteArray tables_stream() const;
    QByteArray build(const QList<MetadataStream>& extra = {}) const;
    // The root with exactly these streams, in this order.
    QByteArray build_with(const QList<MetadataStream>& streams) const;
    QList<MetadataStream> standard_streams() const;

    QByteArray strings, blobs, user_strings, guids;

private:
    QMap<int, QList<QByteArray>> rows_;
    QMap<int, uint32_t> counts_;
    uint8_t heap_sizes_ = 0;
    uint32_t extra_data_ = 0;
    QByteArray tables_name_ = "#~";
    QByteArray version_ = "v4.0.30319";
};

// A PE32 image whose .text section (RVA 0x1000) holds a CLR header at its
// start, then `metadata` at 0x1048, then `resources` (the CLR resources
// directory) and `tail` bytes. `metadata_size` overrides the size the header
// declares; `clr_flags` and `entry_point` are stored as given.
struct ClrImage {
    QByteArray metadata;
    QByteArray resources;
    QByteArray tail;
    std::optional<uint32_t> metadata_size;
    uint32_t clr_flags = 1;
    uint32_t entry_point = 0;
    std::optional<uint32_t> clr_directory_size;  // default 0x48
};
QByteArray clr_image(const ClrImage& image);
// RVA and file offset of the .text section clr_image makes.
constexpr uint32_t kClrTextRva = 0x1000;

}  // namespace lumen::testing
