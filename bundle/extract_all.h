// Extract All: every member written below one directory by worker threads,
// reading, inflating and writing several members at once. It returns when
// all members are done; their outcomes come back in table order.
#pragma once

#include <QList>
#include <QStringList>
#include <vector>

#include "bundle/extraction_directory.h"
#include "bundle/member_output.h"
#include "bundle/pyinstaller_extractor.h"

namespace lumen {

// Members whose paths may meet on the file system: the same path, or one
// member's path a directory on the way to another's. Each group holds member
// indices in ascending order; the groups are ordered by their first member.
// Components are compared case-folded, in one Unicode normal form and without
// trailing dots and spaces, so paths a file system takes for the same entry
// always share a group.
std::vector<std::vector<qsizetype>> path_groups(const QList<QStringList>& components);

// Writes each entry to its path components below `directory`. Groups of
// `path_groups` run in parallel, the members of one group one after another
// in table order, so a later member replaces an earlier one of the same name
// and a path that needs a directory where an earlier member is a file fails,
// exactly as if all ran in order. At most one member per worker and a fixed
// number of bytes are in memory at once.
std::vector<MemberWrite> extract_all_members(const PyInstallerExtractor& reader,
                                              const QList<PyInstallerEntry>& entries,
                                              const QList<QStringList>& components, ExtractionDirectory& directory);

}  // namespace lumen
