// The members some wrapped file holds, as one list the wrapped files' tab
// shows and writes whatever holds them: a carved archive read through
// libarchive, an NSIS installer's files; a further kind of container is one
// more function that returns a MemberSource.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <functional>
#include <optional>

#include "wrappers/archive_members.h"

namespace lumen {

struct CarvedItem;
struct WrapperFinding;
class ExtractionDirectory;

struct MemberSource {
    // The member list, read when asked for.
    std::function<ArchiveListing()> list;
    // Writes the members whose list index `wanted` accepts (every one for
    // none) below `directory`, after `prefix`, through the safe path: one
    // outcome per member written or failed, in list order.
    std::function<QList<ArchiveMemberWrite>(ExtractionDirectory& directory, const QStringList& prefix,
                                            const std::function<bool(qsizetype)>& wanted)>
        extract;
};

// The members of a carved ZIP, 7z, RAR or CAB archive in `image` (the
// document's image, shared by the source); nothing for any other item or
// one that does not lie inside the image.
std::optional<MemberSource> carved_archive_members(const QByteArray& image, const CarvedItem& item);

// The files of the NSIS installer `finding` names (its first header), read
// from `image` when asked for; nothing for any other wrapper. The list does
// not decode the files' data, so that it stays quick on a large installer:
// their sizes show as unknown.
std::optional<MemberSource> nsis_installer_members(const QByteArray& image, const WrapperFinding& finding);

}  // namespace lumen
