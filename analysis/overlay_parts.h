// What the bytes after the image are made of. Data after the last section is
// not always appended payload: the certificate table of a signed file and the
// COFF symbol and string tables that MinGW and other toolchains leave in place
// sit there too. This names those parts and leaves as overlay only the bytes
// beyond them, so an ordinary signed file or an unstripped DLL is not warned
// about. A file without sections ends at its headers, not at offset 0.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

#include "analysis/heuristics.h"
#include "pecoff/pe_file.h"

namespace lumen {

class PEContents;

struct OverlayPart {
    enum class Kind { certificate_table, symbol_table };
    Kind kind = Kind::certificate_table;
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct OverlayReading {
    // Everything after the end of the headers and of every section's raw data.
    std::optional<OverlayInfo> after_image;
    // The known structures inside that span, in file order, cut to it.
    QList<OverlayPart> known_parts;
    // From the first to the last byte of the span that no known part holds:
    // the overlay proper, the one worth a warning and worth saving.
    std::optional<OverlayInfo> unexplained;
};

// Measures the file at `filepath` now, as detect_overlay does. The string
// table's size is read from the file while `pe` is open; without it the
// symbol table part covers the symbol records only.
OverlayReading read_overlay(const pecoff::PEFile& pe, const QString& filepath);
// The same for a file of `file_size` bytes held in memory (a document
// loaded from bytes, which has no file to measure).
OverlayReading read_overlay(const pecoff::PEFile& pe, uint64_t file_size);
// The document's: a file read from disk measured there now, a document
// loaded from bytes by its image.
OverlayReading read_overlay(const PEContents& document);

}  // namespace lumen
