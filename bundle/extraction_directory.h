// Where Extract All puts members: below one chosen directory and nowhere else.
// A cleaned member name is split into path components; empty, "." and ".."
// components are dropped, and an existing link on the way that resolves
// outside the directory makes the member fail instead of being followed.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace lumen {

// The components of a cleaned member name below the extraction directory:
// split at "/" (on Windows also at "\"), without empty, "." and ".." parts;
// {"extracted_file"} when nothing remains.
QStringList member_path_components(const QString& cleaned_name);

// Writes one member's bytes to `path`, creating the file or replacing it; the
// file system's description of the failure otherwise. Unlike the save flows'
// whole-file writer this does not sync each file to disk: an extraction
// writes thousands of files, and a sync per member would cost more than all
// the inflation.
std::optional<QString> write_member_file(const QString& path, const QByteArray& bytes);

class ExtractionDirectory {
public:
    explicit ExtractionDirectory(const QString& directory);

    struct Target {
        QString path;                  // where to write, when there is no error
        std::optional<QString> error;  // why the member cannot be written
    };

    // Checks every existing step of the path for links leading out, creates
    // the missing directories on the way and returns the file's path. The
    // directory itself is created and resolved on first use.
    Target prepare(const QStringList& components);

private:
    bool lies_inside(const QString& canonical_path) const;

    QString directory_;
    QString canonical_directory_;
};

}  // namespace lumen
