// What a PE file wraps: installers and self-extractors recognised from their
// structure, and files embedded in the overlay, a resource or a section,
// carved with the offset and size their own headers give. A function of the
// document; no widgets.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace lumen {

class PEContents;

struct WrapperFinding {
    QString kind;      // "NSIS installer", "7-Zip SFX", "Go build information", ...
    QString location;  // "overlay", "section .wixburn", "resource RCDATA ID 1", ...
    uint64_t offset = 0;  // file offset of the evidence
    QString evidence;     // the header fields that identify it, in words
};

struct CarvedItem {
    QString type;      // "PE", "ZIP", "7z", "RAR", "CAB", "gzip", "xz", "compound document"
    QString location;  // the container it was found in
    uint64_t offset = 0;  // file offset
    uint64_t size = 0;    // from its headers, within its container
    bool size_known = true;  // false: the format gives no size; it runs to the container's end
    int depth = 0;           // 1: found inside another carved item
    QString detail;
    // Where the offsets inside the archive count from: its own start, or for
    // a ZIP whose offsets were corrected for a stub, the start of the file.
    uint64_t archive_base = 0;
    bool is_archive() const;  // ZIP, 7z, RAR or CAB: members can be listed
};

struct WrapperScan {
    QList<WrapperFinding> wrappers;
    QList<CarvedItem> carved;
    QStringList notes;  // where a bound cut the scan
};

// Scans the document's image once (on all cores) for embedded files, then
// identifies the wrappers from the overlay, the sections, the resources and
// what was carved.
WrapperScan scan_wrappers(const PEContents& document);

// One line for the views: the wrappers' kinds and places, or "none found".
QString wrappers_line(const WrapperScan& scan);

}  // namespace lumen
