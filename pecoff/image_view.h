// The file's bytes as the directory parsers see them: by file offset, and by
// RVA as the mapped image holds them (SectionMap). Every read is checked
// against the bytes really present; a read that cannot be satisfied in full
// fails. Also holds the parse's memory budget and its notes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pecoff/file_handle.h"
#include "pecoff/notes.h"
#include "pecoff/pe_file.h"
#include "pecoff/section_map.h"

namespace pecoff::detail {

inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) { return uint32_t(le16(p)) | (uint32_t(le16(p + 2)) << 16); }
inline uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }

// "0x1F3A": upper-case hexadecimal, for messages.
std::string hex(uint64_t value);

class FilePatches;

class ImageView {
public:
    // `patches`, when given, are the bytes relocations changed (an image the
    // loader moves, pecoff/relocated_view.h): every read sees them.
    ImageView(const FileHandle& file, const SectionMap& map, Notes& notes, uint64_t budget,
              const FilePatches* patches = nullptr);

    uint64_t file_size() const { return file_.size(); }

    // The run of the image from `rva` on (SectionMap::at).
    std::optional<RvaSpan> map(uint64_t rva) const { return map_.at(rva); }

    // Exactly `size` bytes; false when fewer are there.
    bool read(uint64_t offset, uint64_t size, uint8_t* out) const;
    // Exactly `size` bytes of the image at `rva`, across sections and the
    // zero-filled parts; false when the image does not hold them all.
    bool read_rva(uint64_t rva, uint64_t size, uint8_t* out) const;
    // Bytes the image holds from `rva` on without a gap, at most `limit`.
    uint64_t readable(uint64_t rva, uint64_t limit) const;
    std::optional<uint16_t> u16_rva(uint64_t rva) const;
    std::optional<uint32_t> u32_rva(uint64_t rva) const;
    // NUL-terminated bytes at `rva`, cut where the image's bytes end. Bytes
    // past `max_length` are charged to the parse budget; a name that would
    // exceed it is cut there with a note. Nothing when `rva` is not in the image.
    std::optional<std::string> cstring_rva(uint64_t rva, uint32_t max_length);
    // NUL-terminated bytes at file offset `offset`, cut at `end` (or the end
    // of the file) or at `max_length`, the latter with a note. Nothing when
    // `offset` is not before both ends.
    std::optional<std::string> cstring(uint64_t offset, uint64_t end, uint32_t max_length);
    // The lowest RVA at which a read since the last call took zero-filled
    // bytes (a section past its raw data, headers past the file's end).
    std::optional<uint64_t> take_zero_read();

    // Takes `bytes` from the parse budget; false (and nothing taken) when
    // that would exceed it.
    bool charge(uint64_t bytes);
    // Records a structure skipped, cut or read unusually.
    void warn(std::string message) { notes_.add(std::move(message)); }

private:
    static constexpr uint64_t kBlock = 64 * 1024;
    const FileHandle& file_;
    const SectionMap& map_;
    Notes& notes_;
    const FilePatches* patches_;
    uint64_t budget_;
    mutable std::optional<uint64_t> zero_read_;
    mutable std::vector<uint8_t> block_;
    mutable uint64_t block_offset_ = UINT64_MAX;
    mutable uint64_t block_size_ = 0;
};

// Notes that a directory read took zero-filled bytes, when it did.
void note_zero_read(ImageView& view, const char* directory);

// Directory parsers. Each reads one data directory through the view and
// records what it skipped with view.warn(); none of them fails the load.
struct ParseInput {
    ImageView& view;
    uint64_t image_base = 0;
    bool pe32_plus = false;
};

bool parse_imports(ParseInput& in, const DataDirectory& dir, std::vector<ImportDescriptor>& out);
bool parse_exports(ParseInput& in, const DataDirectory& dir, ExportDirectory& out);
std::unique_ptr<ResourceDirectory> parse_resources(ParseInput& in, const DataDirectory& dir);
std::vector<CertificateEntry> parse_certificates(ParseInput& in, const DataDirectory& dir);

}  // namespace pecoff::detail
