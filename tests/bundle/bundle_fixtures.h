// Bundles shared by the reader and view suites, built from a PEBuilder image
// and an ArchiveBuilder archive.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "tests/support/archive_builder.h"

namespace lumen::testing {

// A small PE32 image with one code section: the loader the archive follows.
QByteArray loader_image();

// Twelve members of every storage form and type code, their data in this
// order; the TOC lists them in reverse.
QList<ArchiveMember> twelve_members();
ArchiveBuilder twelve_member_builder();

// A bundle whose cookie claims an archive longer than the file, so that the
// archive would start `before` bytes ahead of the file, while its TOC offset
// still leads to the real TOC. Members "before" (1000 raw bytes) and "inside"
// (5000), and a TOC entry "twin" sharing the first one's data position: their
// positions come out as -before, -before and 1000 - before.
QByteArray bundle_starting_before_the_file(qint64 before);

// Writes `bytes` to `path`; fails the calling test on error.
void write_fixture(const QString& path, const QByteArray& bytes);

}  // namespace lumen::testing
