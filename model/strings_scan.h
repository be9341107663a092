// The strings of bytes, for the document and for a section's quick action:
// finding printable runs 64 positions at a time from bit masks (SSE2 where
// available), indexing them in a StringTable, and spreading big buffers over
// worker threads in chunks whose borders a run may cross.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "model/string_table.h"

namespace lumen::strings_scan {

struct Run {
    uint64_t offset = 0;  // byte offset of the first character
    uint64_t length = 0;  // in characters
};

// Maximal runs of printable bytes, at least `min_length` long, that start in
// [begin, end) of data[0, size). A run may extend past `end`. Increasing offset.
void ascii_runs(const uint8_t* data, uint64_t size, uint64_t begin, uint64_t end,
                uint64_t min_length, std::vector<Run>& out);

// The UTF-16LE runs (printable byte, 0x00 units) of the left-to-right scan
// that start in [begin, end), in increasing offset. They are the maximal unit
// chains at even and at odd offsets, which never overlap, merged by offset.
void utf16_runs(const uint8_t* data, uint64_t size, uint64_t begin, uint64_t end,
                uint64_t min_length, std::vector<Run>& out);

struct NamedBuffer {
    const QByteArray* data = nullptr;
    QString name;  // goes into every entry's `section`
    uint64_t file_offset = 0;  // where data[0] lies in the file
};

// The strings of every buffer in turn (its ASCII entries, then its UTF-16
// entries), all of them, each as a scan of that buffer alone finds it. The
// table shares the buffers' data. Buffers whose bytes overlap (slices of the
// image that several section headers describe, the same range or ranges
// that overlap) are scanned and stored once, as their union, and each lists
// the strings that reach into its bytes, cut at its edges. Large buffers
// are scanned in chunks on worker threads, once to count and once to fill;
// returns when all are done. `busy_threads` are threads the caller keeps at
// work beside the scan: the scan leaves them their cores.
StringTable extract_table(const std::vector<NamedBuffer>& buffers, int min_length, unsigned busy_threads = 0);

}  // namespace lumen::strings_scan
