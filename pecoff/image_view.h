// The file's bytes as the directory parsers see them: by file offset, and by
// RVA through the section table. Every read is checked against the bytes
// really present; a read that cannot be satisfied in full fails. Also holds
// the parse's memory budget and its list of skipped structures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pecoff/file_handle.h"
#include "pecoff/pe_file.h"

namespace pecoff::detail {

inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) { return uint32_t(le16(p)) | (uint32_t(le16(p + 2)) << 16); }
inline uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }

// "0x1F3A": upper-case hexadecimal, for messages.
std::string hex(uint64_t value);

struct Span {
    uint64_t offset = 0;     // file offset
    uint64_t available = 0;  // file bytes from there to the end of the section or headers
};

// Maps an RVA through the section table: the first section, in table order,
// whose raw data [VirtualAddress, VirtualAddress + SizeOfRawData) holds it,
// with its bytes cut at the end of the file; else the headers when the RVA is
// below `header_extent`. Nothing when no file byte backs it.
std::optional<Span> map_rva(const std::vector<SectionHeader>& sections, uint64_t header_extent,
                            uint64_t file_size, uint64_t rva);

class ImageView {
public:
    // `header_extent`: bytes from the start of the file that RVAs below the
    // first section map to directly (SizeOfHeaders, cut at the end of the file).
    ImageView(const FileHandle& file, const std::vector<SectionHeader>& sections, uint64_t header_extent,
              uint64_t budget);

    uint64_t file_size() const { return file_.size(); }

    // map_rva() over this file.
    std::optional<Span> map(uint64_t rva) const;

    // Exactly `size` bytes; false when fewer are there.
    bool read(uint64_t offset, uint64_t size, uint8_t* out) const;
    bool read_rva(uint64_t rva, uint64_t size, uint8_t* out) const;
    std::optional<uint16_t> u16_rva(uint64_t rva) const;
    std::optional<uint32_t> u32_rva(uint64_t rva) const;
    // NUL-terminated bytes at `rva`, cut at the end of the backing bytes or at
    // `max_length`. Nothing when `rva` is not backed by the file.
    std::optional<std::string> cstring_rva(uint64_t rva, uint32_t max_length) const;

    // Takes `bytes` from the parse budget; false (and nothing taken) when
    // that would exceed it.
    bool charge(uint64_t bytes);
    // Records a skipped structure; only the first kMaxWarnings are kept.
    void warn(std::string message);
    std::vector<std::string> take_warnings() { return std::move(warnings_); }

private:
    static constexpr uint64_t kBlock = 64 * 1024;
    static constexpr size_t kMaxWarnings = 64;
    const FileHandle& file_;
    const std::vector<SectionHeader>& sections_;
    uint64_t header_extent_;
    uint64_t budget_;
    std::vector<std::string> warnings_;
    bool sections_overlap_ = true;
    mutable size_t last_section_ = 0;
    mutable std::vector<uint8_t> block_;
    mutable uint64_t block_offset_ = UINT64_MAX;
    mutable uint64_t block_size_ = 0;
};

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
