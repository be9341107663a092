// Reads of the file image for the directory readers of the load: the bytes
// at a file offset or at an RVA, as slices of the image (core/shared_bytes.h)
// rather than copies, placed by the parsed headers and section table.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

#include "pecoff/pe_file.h"

namespace lumen {

class ImageReader {
public:
    // `image` is the whole file that `pe` was parsed from; both must outlive
    // the reader.
    ImageReader(const QByteArray& image, const pecoff::PEFile& pe) : image_(image), pe_(pe) {}

    // Headers, section table and data directory entries.
    const pecoff::PEFile& pe() const { return pe_; }
    // The whole file.
    const QByteArray& image() const { return image_; }
    std::optional<pecoff::DataDirectory> directory(unsigned index) const { return pe_.data_directory(index); }

    // Up to `size` bytes at file offset `offset`, cut at the end of the file.
    QByteArray at_offset(uint64_t offset, uint64_t size) const;
    // `size` bytes of the image at `rva` as the Windows loader maps them
    // (pecoff's read_rva): across sections, with zero-filled parts as zeros.
    // Nothing when the image does not hold them all. A slice when one run of
    // file bytes holds them; else a copy, of what are only a few bytes of a
    // header or table. An image the loader moves (pecoff's is_relocated)
    // reads with its relocations applied.
    std::optional<QByteArray> at_rva(uint64_t rva, uint64_t size) const;
    // Up to `most` file bytes at `rva`, cut at the end of the raw data of the
    // first section (in table order) whose raw data holds `rva`, and at the
    // end of the file. Nothing when no section's raw data holds it.
    std::optional<QByteArray> in_section(uint64_t rva, uint64_t most) const;
    // Up to `most` bytes of the mapped image from `rva` on, as far as it
    // holds them without a gap: a section's raw data as the loader maps it,
    // the headers, zero-filled parts, across sections. Nothing when `rva` is
    // not in the image. This is what the program itself reads at `rva`.
    std::optional<QByteArray> mapped(uint64_t rva, uint64_t most) const;

private:
    const QByteArray& image_;
    const pecoff::PEFile& pe_;
};

}  // namespace lumen
