// Where Extract All puts members: below one chosen directory and nowhere else.
// A cleaned member name is split into path components; empty, "." and ".."
// components are dropped, and an existing link on the way that resolves
// outside the directory makes the member fail instead of being followed.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>

#include "bundle/member_output.h"

namespace lumen {

// The components of a cleaned member name below the extraction directory:
// split at "/" (on Windows also at "\"), without empty, "." and ".." parts;
// {"extracted_file"} when nothing remains.
QStringList member_path_components(const QString& cleaned_name);

class ExtractionDirectory {
public:
    explicit ExtractionDirectory(const QString& directory);

    struct Target {
        QString path;                  // where to write, when there is no error
        std::optional<QString> error;  // why the member cannot be written
    };

    // Checks every existing directory on the way for links leading out,
    // creates the missing ones and returns the file's path; the file's own
    // name is checked with `check_existing` once it turns out to be taken.
    // The directory itself is created and resolved on first use. Safe to
    // call from several threads at once.
    Target prepare(const QStringList& components);
    // Why the entry at `path` (below a prepared directory) must not be
    // written through: a link that leads outside or to nothing. Sets
    // `exists` to whether there is an entry at all.
    std::optional<QString> check_existing(const QString& path, bool* exists) const;

private:
    bool lies_inside(const QString& canonical_path) const;
    std::optional<QString> resolve();

    QString directory_;
    std::mutex resolve_mutex_;
    QString canonical_directory_;
};

// One member's file below an extraction directory. Opening prepares the path
// and replaces whatever file has the name: an existing name (a hard link to a
// file elsewhere, say) is unlinked and the new file created afresh, never
// written through. Unlike the save flows' whole-file writer it
// does not sync to disk: an extraction writes thousands of files, and a sync
// per member would cost more than all the inflation.
class MemberFile : public MemberOutput {
public:
    MemberFile(ExtractionDirectory& directory, QStringList components);

    std::optional<QString> open() override;
    std::optional<QString> write(const char* bytes, qint64 size) override;
    std::optional<QString> rewind() override;
    std::optional<QString> close() override;
    void remove() override;

private:
    ExtractionDirectory& directory_;
    QStringList components_;
    QFile file_;
    bool created_ = false;
};

}  // namespace lumen
