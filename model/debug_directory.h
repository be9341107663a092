// The debug directory: what the linker recorded about debug information,
// with the PDB path, GUID and age of a CodeView (RSDS) entry.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "model/image_reader.h"

namespace lumen {

struct CodeViewInfo {
    QString guid;      // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
    uint32_t age = 0;
    QString pdb_path;  // as stored (UTF-8), possibly empty
};

struct DebugEntry {
    uint32_t type = 0;
    uint32_t time_date_stamp = 0;
    uint32_t size_of_data = 0;
    uint32_t address_of_raw_data = 0;  // RVA, 0 when not mapped
    uint32_t pointer_to_raw_data = 0;  // file offset
    std::optional<CodeViewInfo> codeview;  // a readable RSDS record

    QString type_name() const;
};

// The entries of data directory 6 in table order: at most the directory's
// size in whole entries, at most kMaxDebugEntries, read from the mapped image
// wherever it holds them (headers included). An entry's data is read at its
// RVA from the mapped image when it has one, else at its file offset. Empty
// when the file has no debug directory; what cannot be read is said in
// `notes`, naming what and where.
QList<DebugEntry> parse_debug_directory(const ImageReader& image, QStringList* notes = nullptr);

constexpr uint32_t kMaxDebugEntries = 256;

}  // namespace lumen
