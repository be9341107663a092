// Validators for the file formats found embedded in a PE file: each looks at
// the bytes at the start of a candidate, checks the format's own header
// fields and gives the candidate's size as that header says it (never past
// the end of the bytes it was given), or nothing when the bytes are not a
// valid start of that format. Plain C++, no allocation from claimed sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lumen::embedded {

enum class Format { pe, zip, seven_zip, rar, cab, gzip, xz, compound };

const char* format_name(Format format);

struct Found {
    Format format;
    uint64_t size = 0;     // from the format's headers, within the given bytes
    bool size_known = true;  // false: the format has no size field; `size` runs to the end
    std::string detail;    // header fields in words
};

// The format that starts at `data` (`size` bytes up to the end of its
// container), if any.
std::optional<Found> identify_at(const uint8_t* data, uint64_t size);

// A ZIP archive found from its end-of-central-directory record in the last
// 64 KiB + 22 bytes of a container; `container_offset` is the container's
// file offset, for archives whose offsets count from the start of the file.
struct ZipArchive {
    uint64_t start = 0;  // within the container: the first local header
    uint64_t end = 0;    // within the container: after the record and its comment
    uint32_t entries = 0;
    bool offsets_from_file_start = false;
};
std::optional<ZipArchive> zip_ending_in(const uint8_t* container, uint64_t size, uint64_t container_offset);

}  // namespace lumen::embedded
