/*
 * Turns a carved archive or an NSIS installer into a MemberSource, a pair of closures that list
 * the members and write them below a directory. Making a source parses nothing; each closure reads
 * its bytes afresh when called. The index handed to `wanted` therefore has meaning only because
 * listing and extraction walk the same bytes in the same order.
 */
#include "views/wrapped_members.h"

#include "core/shared_bytes.h"
#include "wrappers/nsis_installer.h"
#include "wrappers/wrappers.h"

namespace lumen {

std::optional<MemberSource> carved_archive_members(const QByteArray& image, const CarvedItem& item) {
    const uint64_t size = uint64_t(image.size());
    // The order of the tests matters: once the offset is known to lie within the image, size -
    // item.offset cannot wrap, and neither can the comparison with item.size. In an image of 1000
    // bytes, an item at 900 with size 200 fails, since 200 > 100.
    if (!item.is_archive() || item.archive_base > item.offset || item.offset > size ||
        item.size > size - item.offset)
        return std::nullopt;
    // The archive's offsets count from archive_base: its bytes run from there to its end.
    const QByteArray bytes = shared_slice(image, item.archive_base, item.offset + item.size - item.archive_base);
    MemberSource source;
    source.list = [bytes] { return list_archive(bytes.constData(), uint64_t(bytes.size())); };
    source.extract = [bytes](ExtractionDirectory& directory, const QStringList& prefix,
                             const std::function<bool(qsizetype)>& wanted) {
        return extract_archive(bytes.constData(), uint64_t(bytes.size()), directory, prefix, wanted);
    };
    return source;
}

std::optional<MemberSource> nsis_installer_members(const QByteArray& image, const WrapperFinding& finding) {
    if (finding.kind != QLatin1String("NSIS installer")) return std::nullopt;
    const uint64_t first_header = finding.offset;
    MemberSource source;
    source.list = [image, first_header] {
        const NsisInstaller installer = read_nsis(image, first_header, true, false);
        ArchiveListing listing;
        for (const NsisMember& member : installer.members) {
            ArchiveMember entry;
            entry.name = member.name;
            entry.size = member.size;
            listing.members.append(entry);
        }
        listing.notes = installer.notes;
        return listing;
    };
    source.extract = [image, first_header](ExtractionDirectory& directory, const QStringList& prefix,
                                           const std::function<bool(qsizetype)>& wanted) {
        NsisInstaller installer = read_nsis(image, first_header, true, false);
        // extract_nsis takes no filter, so the parsed list is cut down first, by the positions the
        // listing showed.
        if (wanted) {
            QList<NsisMember> kept;
            for (qsizetype i = 0; i < installer.members.size(); ++i)
                if (wanted(i)) kept.append(installer.members[i]);
            installer.members = kept;
        }
        return extract_nsis(image, installer, directory, prefix);
    };
    return source;
}

}  // namespace lumen
