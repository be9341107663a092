/*
 * Lists and extracts the members of an archive held in memory, through libarchive. Both jobs open
 * a fresh reader and walk the headers from the start, so a member's index is the same in each.
 * Extraction cleans every name, streams the data through a fixed buffer and checks it against size
 * limits before writing. Problems are returned as notes or outcomes beside whatever was read or
 * written before them.
 */
#include "wrappers/archive_members.h"

#include <archive.h>
#include <archive_entry.h>

#include <QRegularExpression>

#include <memory>
#include <vector>

#include "bundle/extraction_directory.h"
#include "bundle/member_name.h"

namespace lumen {

namespace {

// Lets Reader free the libarchive handle on every return path; unique_ptr does not call this for
// null.
struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ArchiveCloser>;

// A reader over bytes in memory for the four archive formats a wrapper holds.
Reader open_reader(const char* data, uint64_t size, QString& error) {
    // A null result comes with `error` set. Only the formats enabled below are recognised.
    Reader reader(archive_read_new());
    if (!reader) {
        error = QStringLiteral("out of memory");
        return nullptr;
    }
    archive_read_support_format_zip(reader.get());
    archive_read_support_format_7zip(reader.get());
    archive_read_support_format_rar(reader.get());
    archive_read_support_format_rar5(reader.get());
    archive_read_support_format_cab(reader.get());
    // libarchive reads from `data` in place, so the caller must keep the bytes alive as long as
    // the reader.
    if (archive_read_open_memory(reader.get(), data, size_t(size)) != ARCHIVE_OK) {
        error = QString::fromLocal8Bit(archive_error_string(reader.get()));
        return nullptr;
    }
    return reader;
}

ArchiveMember member_of(archive_entry* entry) {
    ArchiveMember member;
    const char* utf8 = archive_entry_pathname_utf8(entry);
    // The UTF-8 form is null when the stored name cannot be converted; the raw name is then read
    // in the local encoding.
    member.name = utf8 ? QString::fromUtf8(utf8) : QString::fromLocal8Bit(archive_entry_pathname(entry));
    if (archive_entry_size_is_set(entry)) member.size = archive_entry_size(entry);
    const mode_t type = archive_entry_filetype(entry);
    member.directory = type == AE_IFDIR;
    // A hard link can have the type of a regular file, so its target is tested separately.
    member.link = type == AE_IFLNK || archive_entry_hardlink(entry) != nullptr;
    return member;
}

QString reader_error(archive* reader) {
    const char* text = archive_error_string(reader);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unreadable archive data");
}

}  // namespace

// Windows reserves these names with an extension too, so "nul.txt" becomes "_nul.txt"; "console"
// stays, because a dot or the end must follow the reserved part.
QString undevice_component(const QString& component) {
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return device.match(component).hasMatch() ? QLatin1Char('_') + component : component;
}

ArchiveListing list_archive(const char* data, uint64_t size) {
    ArchiveListing listing;
    QString error;
    Reader reader = open_reader(data, size, error);
    if (!reader) {
        listing.notes.append(QStringLiteral("The archive cannot be read: %1").arg(error));
        return listing;
    }
    archive_entry* entry = nullptr;
    int status;
    // A warning still delivers a usable entry, so only the end or a real error stops the loop.
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
        // Tested once a further header has been read: an archive with exactly the limit gets no
        // note.
        if (listing.members.size() >= kMostArchiveMembers) {
            listing.notes.append(QStringLiteral("Only the first %1 members are listed").arg(kMostArchiveMembers));
            return listing;
        }
        listing.members.append(member_of(entry));
    }
    if (status != ARCHIVE_EOF)
        listing.notes.append(QStringLiteral("The member list stops after %1 members: %2")
                                 .arg(listing.members.size())
                                 .arg(reader_error(reader.get())));
    return listing;
}

QList<ArchiveMemberWrite> extract_archive(const char* data, uint64_t size, ExtractionDirectory& directory,
                                          const QStringList& prefix) {
    // The null function stands for no filter, so every member is wanted.
    return extract_archive(data, size, directory, prefix, nullptr);
}

QList<ArchiveMemberWrite> extract_archive(const char* data, uint64_t size, ExtractionDirectory& directory,
                                          const QStringList& prefix, const std::function<bool(qsizetype)>& wanted) {
    QList<ArchiveMemberWrite> outcomes;
    QString error;
    Reader reader = open_reader(data, size, error);
    if (!reader) {
        outcomes.append({QString(), std::nullopt, QStringLiteral("The archive cannot be read: %1").arg(error)});
        return outcomes;
    }
    // The limit applies to each member, not to their sum. The extra 1 MiB leaves room for very
    // small archives.
    const uint64_t most_output = size * kMostInflationRatio + (1u << 20);
    std::vector<char> buffer(1u << 16);
    archive_entry* entry = nullptr;
    int status;
    qsizetype member_index = -1;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
        // Counts every header, including members skipped below, to keep the index in step with
        // list_archive.
        if (++member_index >= kMostArchiveMembers) {
            outcomes.append({QString(), std::nullopt,
                             QStringLiteral("Only the first %1 members were extracted").arg(kMostArchiveMembers)});
            return outcomes;
        }
        // The data of a skipped member need not be read: the next header call passes over it.
        if (wanted && !wanted(member_index)) continue;
        const ArchiveMember member = member_of(entry);
        ArchiveMemberWrite outcome{member.name, std::nullopt, QString()};
        if (member.directory) {
            outcome.error = QStringLiteral("a directory: created with the files below it");
            outcomes.append(outcome);
            continue;
        }
        if (member.link) {
            outcome.error = QStringLiteral("a link: not extracted");
            outcomes.append(outcome);
            continue;
        }
        QStringList components = prefix;
        // The name is sanitized whole, then split, and each part is checked for device names. The
        // prefix is the caller's and is used as it is.
        for (const QString& part : member_path_components(sanitized_member_name(member.name)))
            components.append(undevice_component(part));
        MemberFile file(directory, components);
        std::optional<QString> failure = file.open();
        uint64_t written = 0;
        // A failed open skips the loop and goes straight to the clean-up.
        while (!failure) {
            const la_ssize_t got = archive_read_data(reader.get(), buffer.data(), buffer.size());
            if (got == 0) break;
            if (got < 0) {
                failure = reader_error(reader.get());
                break;
            }
            written += uint64_t(got);
            // Checked before the chunk is written. For a declared size of 100000, a first chunk of
            // 65536 passes; a second of that size makes 131072 and stops the member with its
            // excess unwritten. A negative size counts as unknown, leaving only the inflation
            // limit.
            if (member.size >= 0 && written > uint64_t(member.size)) {
                failure = QStringLiteral("the member holds more than the %1 bytes it declares").arg(member.size);
            } else if (written > most_output) {
                failure = QStringLiteral("the member inflates to more than %1 times the archive's size; stopped")
                              .arg(kMostInflationRatio);
            } else {
                failure = file.write(buffer.data(), got);
            }
        }
        // A failure to close counts like a failed write: the file is removed and the error
        // reported, while the loop goes on to the next member.
        if (!failure) failure = file.close();
        if (failure) {
            file.remove();
            outcome.error = *failure;
        } else {
            outcome.written = components.join(QLatin1Char('/'));
        }
        outcomes.append(outcome);
    }
    // Members written before the break keep their outcomes; this entry, with no name, is added
    // after them.
    if (status != ARCHIVE_EOF)
        outcomes.append({QString(), std::nullopt,
                         QStringLiteral("The archive stops after %1 members: %2")
                             .arg(member_index + 1)
                             .arg(reader_error(reader.get()))});
    return outcomes;
}

}  // namespace lumen
