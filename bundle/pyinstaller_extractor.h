// Reader of the PyInstaller archive (CArchive) appended to a bundle executable.
// It works from the file's path alone: every call opens the file, reads what it
// needs and closes it again. It never fails towards its caller; each failure
// prints one diagnostic line (or, writing to disk, hands it back) and yields
// an empty or partial result.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "bundle/inflate.h"
#include "bundle/member_output.h"

namespace lumen {

// One member of the archive.
struct PyInstallerEntry {
    QString name;                // printable ASCII, or a fixed fallback name
    // With `sized_by_toc`, the TOC's uncompressed and stored lengths; else
    // both the bytes up to the next member (0 for fallback entries).
    qint64 size = 0;
    qint64 compressed_size = 0;
    qint64 position = 0;         // absolute file offset of the member's data
    bool is_compressed = false;  // TOC compression flag is exactly 1
    QString typecode;            // one character, "b" when unprintable; "PYZ"/"z" for fallbacks
    // The uncompressed length the TOC states (0 for fallback entries): only a
    // hint for the size of the inflation buffer, never trusted.
    qint64 inflated_size = 0;
    // The sizes are the TOC's lengths: the member's stored bytes lie within
    // the file and end at or before the next member. A member stored with no
    // bytes is then an empty file, not one without a size.
    bool sized_by_toc = false;
};

class PyInstallerExtractor {
public:
    explicit PyInstallerExtractor(const QString& filepath);
    // A reader of the bytes `image` (a document held in memory only), named
    // `name`; no file is opened.
    PyInstallerExtractor(const QString& name, const QByteArray& image);

    // Whether the file looks like a PyInstaller bundle; no lasting effect.
    bool detect_pyinstaller();
    // The same detection on the file's bytes already in memory (a loaded
    // document's image), without opening the file again. A file shorter
    // than the tail the detection reads is read as detect_pyinstaller()
    // reads it, for the same diagnostic.
    bool detect_pyinstaller(const QByteArray& loaded);
    // Reads the member list from the cookie and TOC, or the fallback entries;
    // stores it in `entries` and returns it.
    QList<PyInstallerEntry> extract_entries();
    // The TOC walk: entries in position order with their sizes derived.
    QList<PyInstallerEntry> _parse_toc(const QByteArray& toc, qint64 archive_start);
    // The bytes of one member, inflated when it is compressed; nothing when
    // the member has no size, cannot be read, or inflates beyond
    // `max_member_in_memory`.
    std::optional<QByteArray> extract_file(const PyInstallerEntry& entry);
    // Writes one member to `output`, reading and inflating it in slices, so a
    // member of any size takes bounded memory. The reader's lines come back
    // with the outcome instead of being printed. Safe to call from several
    // threads at once.
    MemberWrite write_member(const PyInstallerEntry& entry, MemberOutput& output) const;
    // Bytes `write_member` holds in memory at most for this member.
    qint64 memory_for(const PyInstallerEntry& entry) const;

    QString filepath;
    // The bytes read instead of the file at `filepath`, for a reader made over them.
    std::optional<QByteArray> image;
    QList<PyInstallerEntry> entries;
    QString python_version;
    // Largest output inflated into memory. Written to disk, a stream that
    // breaks off beyond it leaves the member failed rather than trying the
    // next format. Lowered by tests.
    qint64 max_member_in_memory = MAX_INFLATED_MEMBER_SIZE;
};

}  // namespace lumen

Q_DECLARE_METATYPE(lumen::PyInstallerEntry)
