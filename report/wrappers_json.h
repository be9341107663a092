// The report's members for what a file wraps: `wrappers`, `carved` and the
// notes of the scan that found them.
#pragma once

#include <QByteArray>

namespace lumen {
struct WrapperScan;
}

namespace lumen::report {

class JsonWriter;

// With `members`, each carved archive (ZIP, 7z, RAR, CAB) lists its members,
// read from `image`, the document's bytes, and an NSIS installer its files
// with their sizes (its data decoded once to find them).
void write_wrappers(JsonWriter& json, const WrapperScan& scan, const QByteArray& image, bool members);

}  // namespace lumen::report
