// The files of an NSIS installer, read from its data block: the first header
// in the overlay, the compressed header with its instruction array and
// string table, and each file's data block, non-solid (one compressed block
// per file) or solid (all of it one compressed stream). Member names are the
// output directory of the preceding SetOutPath joined to the extract-file
// instruction's name, with NSIS's variable, shell-folder and language codes
// written out as "$INSTDIR", "$PROGRAMFILES", "$(LangString 5)" and so on.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "wrappers/archive_members.h"
#include "wrappers/nsis_streams.h"

namespace lumen {

class ExtractionDirectory;

struct NsisMember {
    QString name;                 // "$INSTDIR\sub\file.txt"
    uint32_t data_offset = 0;     // of its block in the data, after the header
    int64_t size = -1;            // decoded size; -1 until read, or when unreadable
    int64_t compressed_size = -1;  // its block's stored size; -1 in a solid stream
    QString error;                // why its data could not be read
};

struct NsisInstaller {
    uint64_t first_header = 0;  // file offset of the first header
    uint32_t flags = 0;
    uint32_t header_size = 0;   // the decompressed header, as the first header gives it
    uint32_t data_size = 0;     // everything from the first header on, as it gives it
    uint64_t available = 0;     // bytes of it the file holds
    nsis::Compression compression = nsis::Compression::zlib;
    bool solid = false;
    bool unicode = false;
    QList<NsisMember> members;
    QStringList notes;  // what could not be read, and where a bound stopped the list
};

// The first header: at a 512-byte boundary of the overlay (`overlay_offset`
// is the overlay's file offset), its signature and "NullsoftInst" checked.
std::optional<uint64_t> nsis_first_header(const QByteArray& image, uint64_t overlay_offset);

// The installer at `first_header`: its compression and form and, when
// `with_members`, its header read for the member list. With `with_sizes`
// every member's data is also decoded (and dropped) to give its size.
NsisInstaller read_nsis(const QByteArray& image, uint64_t first_header, bool with_members, bool with_sizes);

// Writes every member below `directory` after `prefix`, through the same
// safe path as archive members; one outcome per member, in header order.
QList<ArchiveMemberWrite> extract_nsis(const QByteArray& image, const NsisInstaller& installer,
                                       ExtractionDirectory& directory, const QStringList& prefix);

}  // namespace lumen
