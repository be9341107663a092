// --extract: the files carved from a document written below one directory,
// through the bundle tab's safe extraction path, and the report's list of
// what was written and what not.
#pragma once

#include <QString>

namespace lumen {
class PEContents;
struct WrapperScan;
}  // namespace lumen

namespace lumen::report {

class JsonWriter;

// Writes each carved item of `scan` to <directory>/<file name>/carved/<offset>-<type>.<ext>
// (an archive's members below carved/<name>.members/), the files of an NSIS
// installer below nsis/ and the members of a PyInstaller bundle below
// bundle/, and reports each as a member of `extracted`: its name and the
// path written, or why it could not be (a failed file leaves nothing behind).
void write_extraction(JsonWriter& json, const PEContents& document, const WrapperScan& scan, const QString& directory);

}  // namespace lumen::report
