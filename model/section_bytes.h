// Reads at an RVA that stay inside the section holding it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pecoff/pe_file.h"

namespace lumen {

// Up to `most` file bytes at `rva`, cut at the end of the raw data of the
// first section (in table order) whose raw data holds `rva`, and at the end of
// the file. Nothing when no section's raw data holds it.
std::optional<std::vector<uint8_t>> read_in_section(const pecoff::PEFile& pe, uint64_t rva, uint64_t most);

}  // namespace lumen
