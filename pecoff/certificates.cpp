// Certificate table: data directory 4 holds a file offset and a size; the
// table is a run of WIN_CERTIFICATE entries, each starting on an 8-byte
// boundary, with dwLength counting its own 8-byte header.
#include "pecoff/image_view.h"
#include "pecoff/limits.h"

namespace pecoff::detail {

std::vector<CertificateEntry> parse_certificates(ParseInput& in, const DataDirectory& dir) {
    std::vector<CertificateEntry> entries;
    ImageView& view = in.view;
    if (dir.virtual_address == 0 || dir.size == 0) return entries;
    const uint64_t end = std::min<uint64_t>(uint64_t(dir.virtual_address) + dir.size, view.file_size());
    if (dir.virtual_address >= view.file_size())
        view.warn("certificate table at offset " + hex(dir.virtual_address) + " is past the end of the file; skipped");
    uint64_t at = dir.virtual_address;
    while (at + 8 <= end) {
        if (entries.size() == limits::kMaxCertificates) {
            view.warn("more than " + std::to_string(limits::kMaxCertificates) + " certificates; the rest is skipped");
            break;
        }
        uint8_t raw[8];
        if (!view.read(at, sizeof raw, raw)) break;
        CertificateEntry entry;
        entry.file_offset = at;
        entry.length = le32(raw);
        entry.revision = le16(raw + 4);
        entry.certificate_type = le16(raw + 6);
        if (entry.length < 8) {
            // Too short for its own header (dwLength 0 included): the walk
            // stops and this entry is not kept.
            view.warn("certificate at offset " + hex(at) + " declares dwLength " + std::to_string(entry.length) +
                      "; the table ends there");
            break;
        }
        entries.push_back(entry);
        // An entry running past the table or the file is kept as declared and ends the walk.
        const uint64_t next = (at + entry.length + 7) / 8 * 8;
        if (next > end) {
            if (at + entry.length > end)
                view.warn("certificate at offset " + hex(at) + " declares " + std::to_string(entry.length) +
                          " bytes, past the end of the table");
            break;
        }
        at = next;
    }
    return entries;
}

}  // namespace pecoff::detail
