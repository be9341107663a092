// The members of a carved ZIP, 7z, RAR or CAB archive, read with libarchive
// from the document's image, and their extraction below one directory
// through the bundle's safe path: names cleaned and split, nothing outside
// the directory, links not followed nor made, each member bounded by its
// declared size and by a ratio to the archive's size, a failed member left
// nowhere.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

namespace lumen {

class ExtractionDirectory;

struct ArchiveMember {
    QString name;       // as the archive stores it (UTF-8 where it says so)
    int64_t size = -1;  // declared uncompressed size; -1 when not given
    bool directory = false;
    bool link = false;  // a symbolic or hard link: listed, never written
};

struct ArchiveListing {
    QList<ArchiveMember> members;
    QStringList notes;  // what could not be read, and where a bound stopped the list
};

// At most kMostArchiveMembers members are listed.
constexpr qsizetype kMostArchiveMembers = 100000;
// A member may inflate to at most this many times its archive's size.
constexpr uint64_t kMostInflationRatio = 1000;

ArchiveListing list_archive(const char* data, uint64_t size);

struct ArchiveMemberWrite {
    QString name;
    std::optional<QString> written;  // the path, when the member is on disk whole
    QString error;                   // why not, for a member that is not a plain file or failed
};

// Writes every member of the archive below `directory`, its cleaned path
// components after `prefix`; one outcome per member, in archive order.
QList<ArchiveMemberWrite> extract_archive(const char* data, uint64_t size, ExtractionDirectory& directory,
                                          const QStringList& prefix);
// The same for the members whose index in the archive's list `wanted`
// accepts; the others are skipped unread and have no outcome.
QList<ArchiveMemberWrite> extract_archive(const char* data, uint64_t size, ExtractionDirectory& directory,
                                          const QStringList& prefix, const std::function<bool(qsizetype)>& wanted);

// A path component that Windows reserves for a device (CON, NUL, COM1, ...,
// with or without an extension) gets a "_" in front.
QString undevice_component(const QString& component);

}  // namespace lumen
