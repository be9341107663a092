// The files a report covers, from the paths on its command line.
#pragma once

#include <QStringList>

namespace lumen::report {

// Each path that is a directory (or a symbolic link to one) is replaced by
// the regular files below it, walked recursively in name order; inside the
// walk symbolic links are not followed and other special files are left out.
// Every other path is kept as it is, so a missing path is reported as a file
// that fails to load.
QStringList collect_report_files(const QStringList& paths);

// The same files, and a warning for each path that gives none: a directory
// with no regular file below it, a path that does not exist.
struct CollectedFiles {
    QStringList files;
    QStringList warnings;  // "{path}: ...", one per path
};
CollectedFiles collect_report_files_with_warnings(const QStringList& paths);

}  // namespace lumen::report
