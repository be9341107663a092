// The header fields as the viewer's Properties page shows them when "PE
// Header" is selected: one aligned table per header (offset, size, field,
// raw value, meaning), the data directories and the decoded flags.
#pragma once

#include <QString>

#include "analysis/header_fields.h"

namespace lumen {

QString header_fields_text(const HeaderFields& headers);

// How many bytes from the start of the file the headers take: SizeOfHeaders,
// or the end of the last field read when that is further, cut to `file_size`.
uint64_t header_bytes(const HeaderFields& headers, uint64_t file_size);

}  // namespace lumen
