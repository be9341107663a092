// The Rich header: the linker's record of the tools that built the image,
// stored XOR-encoded between the DOS stub and the PE header.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace lumen {

struct RichEntry {
    uint16_t product_id = 0;
    uint16_t build = 0;
    uint32_t count = 0;
};

struct RichHeader {
    uint64_t offset = 0;  // file offset of "DanS" (encoded)
    uint32_t key = 0;     // the XOR key stored after "Rich"
    QList<RichEntry> entries;
    // The checksum the linker computes over the DOS header and stub and the
    // entries; a key that differs from it was edited afterwards.
    uint32_t computed_checksum = 0;
    bool checksum_consistent() const { return computed_checksum == key; }
    QByteArray decoded;  // from "DanS" up to "Rich" (exclusive), XOR-decoded
    QString hash;        // lower-case hex MD5 of `decoded`
};

// Finds and decodes the Rich header in `head`, the file's first bytes up to
// the PE header (e_lfanew, cut at the end of the file). Nothing when there is
// no "Rich" marker with a matching "DanS" before it.
std::optional<RichHeader> parse_rich_header(const QByteArray& head);

class ImageReader;
// The same for the image's first bytes up to its PE header, at most 4096.
std::optional<RichHeader> parse_rich_header(const ImageReader& image);

}  // namespace lumen
