// Where the program's data files (splash.png, icon.ico) are looked for.
#pragma once

#include <QString>
#include <QStringList>

namespace lumen {

// Candidate directories, in the order they are tried: the installed data
// directory (<prefix>/share/lumen-of-embers beside <prefix>/bin), then the
// directory of the running executable (the build tree copies the files there).
// The program is never unpacked from a self-extracting bundle, so there is no
// third candidate.
QStringList resource_directories();

// `file_name` inside each candidate directory, in the same order.
QStringList resource_candidates(const QString& file_name);

}  // namespace lumen
