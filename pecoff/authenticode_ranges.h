// The bytes an Authenticode image digest leaves out of the file.
#pragma once

#include <cstdint>
#include <vector>

namespace pecoff {

class PEFile;

struct FileRange {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// The CheckSum field, the certificate-table directory entry and the
// certificate table, in file order, each cut at `file_size`; a range the
// file does not have (no certificate table, a header too short for the
// directory entry) is left out.
std::vector<FileRange> authenticode_excluded_ranges(const PEFile& pe, uint64_t file_size);

}  // namespace pecoff
