/*
 * Expands the paths a report is asked to cover into a flat list of files. A directory goes through
 * an iterative walk that appends its regular files, while any other path is passed on unchanged.
 * One function does the work and collects warnings beside the files, and the other calls it and
 * keeps only the files. Duplicates are not removed, so a path given twice is listed twice.
 */
#include "report/file_walk.h"

#include <QFile>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace lumen::report {
namespace fs = std::filesystem;

namespace {

QString decoded(const fs::path& path) { return QFile::decodeName(path.native().c_str()); }

// Appends the regular files below `root`; an explicit stack keeps deep trees
// off the call stack. Unreadable directories are passed over.
void walk(const fs::path& root, QStringList& files) {
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        const fs::path current = pending.back();
        pending.pop_back();
        std::error_code error;
        fs::directory_iterator entries(current, error);
        if (error) continue;
        std::vector<fs::path> names;
        for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
            if (error) break;
            names.push_back(entries->path());
        }
        std::sort(names.begin(), names.end());
        // Gathered in ascending order but pushed in reverse, because the stack is popped from its
        // back: with a and b below the root, b is pushed first, then a, so a and all below it are
        // listed before b.
        std::vector<fs::path> subdirectories;
        for (const fs::path& name : names) {
            // The link itself is examined, not its target, so a link is neither a directory nor a
            // regular file here and a cycle of links cannot keep the walk going.
            const fs::file_status status = fs::symlink_status(name, error);
            if (error) continue;
            if (fs::is_directory(status)) subdirectories.push_back(name);
            else if (fs::is_regular_file(status)) files.append(decoded(name));
        }
        // Files of a directory first, then its subdirectories in name order.
        pending.insert(pending.end(), subdirectories.rbegin(), subdirectories.rend());
    }
}

}  // namespace

QStringList collect_report_files(const QStringList& paths) { return collect_report_files_with_warnings(paths).files; }

CollectedFiles collect_report_files_with_warnings(const QStringList& paths) {
    CollectedFiles out;
    for (const QString& path : paths) {
        std::error_code error;
        const fs::path native(QFile::encodeName(path).toStdString());
        const fs::file_status status = fs::status(native, error);
        if (fs::is_directory(status)) {
            // The list may already hold files of earlier paths, so an empty directory shows by the
            // list not growing.
            const qsizetype before = out.files.size();
            walk(native, out.files);
            if (out.files.size() == before) out.warnings << path + QStringLiteral(": the directory holds no files");
        } else {
            if (!fs::exists(status)) out.warnings << path + QStringLiteral(": no such file or directory");
            out.files.append(path);
        }
    }
    return out;
}

}  // namespace lumen::report
