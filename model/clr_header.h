// The CLR header of a .NET image and the runtime version its metadata names.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "model/image_reader.h"

namespace lumen {

struct ClrInfo {
    uint16_t major_runtime_version = 0;  // of the header format, e.g. 2.5
    uint16_t minor_runtime_version = 0;
    uint32_t flags = 0;
    uint32_t entry_point = 0;  // token, or RVA with the native entry point flag
    uint32_t metadata_rva = 0;
    uint32_t metadata_size = 0;
    // The version string of the metadata root ("v4.0.30319"); empty when the
    // metadata cannot be read.
    QString metadata_version;

    // Names of the set flags, in bit order ("IL only", "32-bit required", ...).
    QStringList flag_names() const;
};

// Data directory 14, or nothing when it is absent or not backed by file bytes.
std::optional<ClrInfo> parse_clr_header(const ImageReader& image);

}  // namespace lumen
