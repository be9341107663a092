/*
 * Saves to disk what was found inside a document and reports each piece in one "extracted" array.
 * Carved items are copied out of the image in memory; archives, an NSIS installer and a
 * PyInstaller bundle go through readers of their own, whose results all become ArchiveMemberWrite
 * entries so that one function can report them. Everything goes through a single
 * ExtractionDirectory named after the input. A piece that can't be written becomes an "error"
 * entry and the work goes on with the next.
 */
#include "report/extraction.h"

#include <QDir>
#include <QFileInfo>

#include "bundle/extract_all.h"
#include "bundle/extraction_directory.h"
#include "bundle/member_name.h"
#include "bundle/pyinstaller_extractor.h"
#include "core/format.h"
#include "model/pe_parser.h"
#include "report/json_writer.h"
#include "wrappers/archive_members.h"
#include "wrappers/nsis_installer.h"
#include "wrappers/wrappers.h"

namespace lumen::report {

namespace {

// The comparisons are case-sensitive; a type not named here becomes its own lower-case name, so
// "ZIP" gives "zip". A type with a space in its name needs a case of its own, or the space ends up
// in the extension.
QString extension(const QString& type) {
    if (type == QLatin1String("PE")) return QStringLiteral("bin");
    if (type == QLatin1String("gzip")) return QStringLiteral("gz");
    if (type == QLatin1String("compound document")) return QStringLiteral("cfb");
    return type.toLower();
}

// One carved item's bytes, from the document's image, to its file.
std::optional<QString> write_item(ExtractionDirectory& directory, const QStringList& components, const char* bytes,
                                  uint64_t size) {
    // An empty result means success. After a failed write or close the partial file is removed;
    // after a failed open there is nothing to remove. Closing is checked too, since buffered bytes
    // may reach the disk only then.
    MemberFile file(directory, components);
    if (auto error = file.open()) return error;
    if (auto error = file.write(bytes, qint64(size))) {
        file.remove();
        return error;
    }
    if (auto error = file.close()) {
        file.remove();
        return error;
    }
    return std::nullopt;
}

// The members written below `below` after one prefix, one entry each: the
// item's name, and the path written or why not.
void write_member_outcomes(JsonWriter& json, const QString& below, const QString& prefix,
                           const QList<ArchiveMemberWrite>& members) {
    // The prefix serves only the displayed name. The path comes from member.written, which is
    // relative to `below` and so must already include the prefix's directories.
    for (const ArchiveMemberWrite& member : members) {
        json.begin_object();
        json.text_field("item", prefix + QLatin1Char('/') + member.name);
        if (member.written) json.text_field("written", QDir(below).filePath(*member.written));
        else json.text_field("error", member.error);
        json.end_object();
    }
}

// The files of the NSIS installer the scan found, below nsis/.
QList<ArchiveMemberWrite> extract_installer(const PEContents& document, const WrapperScan& scan, ExtractionDirectory& target) {
    // The loop returns at the first NSIS finding, so at most one installer is unpacked.
    for (const WrapperFinding& w : scan.wrappers) {
        if (w.kind != QLatin1String("NSIS installer")) continue;
        const NsisInstaller installer = read_nsis(document.image(), w.offset, true, false);
        QList<ArchiveMemberWrite> outcomes = extract_nsis(document.image(), installer, target, {QStringLiteral("nsis")});
        // The reader's notes travel as outcomes with no name and no path, so they appear as
        // "error" entries beside the files.
        for (const QString& note : installer.notes) outcomes.append({QString(), std::nullopt, note});
        return outcomes;
    }
    return {};
}

// The PyInstaller bundle's members, below bundle/, through Extract All.
QList<ArchiveMemberWrite> extract_bundle(const PEContents& document, ExtractionDirectory& target) {
    PyInstallerExtractor extractor(document.filepath());
    // Entries are asked for only after detection succeeds; a file without a bundle adds nothing to
    // the array.
    if (!extractor.detect_pyinstaller(document.image())) return {};
    const QList<PyInstallerEntry> entries = extractor.extract_entries();
    QList<QStringList> components;
    for (const PyInstallerEntry& entry : entries)
        components.append(QStringList{QStringLiteral("bundle")} + member_path_components(sanitized_member_name(entry.name)));
    // entries, components and results are parallel lists: index i means the same member in all
    // three, so none may be filtered or sorted alone.
    const std::vector<MemberWrite> results = extract_all_members(extractor, entries, components, target);
    QList<ArchiveMemberWrite> outcomes;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const MemberWrite& result = results[size_t(i)];
        ArchiveMemberWrite outcome{entries[i].name, std::nullopt, QString()};
        // The components {"bundle", "a", "b.py"} become "bundle/a/b.py", relative to the target. A
        // member neither written nor failed gives its diagnostics as the reason, or a fixed text
        // when it has none.
        if (result.outcome == MemberWrite::Outcome::Written) outcome.written = components[i].join(QLatin1Char('/'));
        else if (result.outcome == MemberWrite::Outcome::Failed) outcome.error = result.error;
        else outcome.error = result.diagnostics.isEmpty() ? QStringLiteral("no data to write")
                                                          : result.diagnostics.join(QStringLiteral("; "));
        outcomes.append(outcome);
    }
    return outcomes;
}

}  // namespace

// The scan must come from this same document, because its offsets index the document's image.
void write_extraction(JsonWriter& json, const PEContents& document, const WrapperScan& scan, const QString& directory) {
    // The input's own name (made a bare name) is the directory of its files.
    const QString below = QDir(directory).filePath(safe_file_name(QFileInfo(document.filepath()).fileName()));
    ExtractionDirectory target(below);
    const QByteArray& image = document.image();
    json.key("extracted");
    json.begin_array();
    for (const CarvedItem& item : scan.carved) {
        // The offset keeps items of one type apart. The type "compound document" ends the name
        // with "-compound-document.cfb".
        const QString name = QStringLiteral("%1-%2.%3")
                                 .arg(hex_address(item.offset), item.type.toLower().replace(QLatin1Char(' '), QLatin1Char('-')),
                                      extension(item.type));
        const QStringList components = {QStringLiteral("carved"), name};
        json.begin_object();
        json.text_field("item", components.join(QLatin1Char('/')));
        std::optional<QString> error;
        // The size is compared with the room left after the offset, so no sum can wrap. In an
        // image of 100 bytes, an item of 20 at offset 90 fails, because 20 exceeds 10.
        if (item.offset > uint64_t(image.size()) || item.size > uint64_t(image.size()) - item.offset)
            error = QStringLiteral("the item lies outside the file");
        else
            error = write_item(target, components, image.constData() + item.offset, item.size);
        if (error) json.text_field("error", *error);
        else json.text_field("written", QDir(below).filePath(components.join(QLatin1Char('/'))));
        json.end_object();
        // An archive whose own copy failed is not opened, so the members are read only from an
        // item known to lie inside the image.
        if (error || !item.is_archive()) continue;
        // An archive's members, each below a directory named after the archive.
        const QStringList prefix = {QStringLiteral("carved"), name + QStringLiteral(".members")};
        // The archive reader gets the bytes from archive_base to the item's end. With offset 500,
        // size 100 and a base of 480, that is 120 bytes.
        write_member_outcomes(json, below, prefix.join(QLatin1Char('/')),
                              extract_archive(image.constData() + item.archive_base,
                                              item.offset + item.size - item.archive_base, target, prefix));
    }
    write_member_outcomes(json, below, QStringLiteral("nsis"), extract_installer(document, scan, target));
    write_member_outcomes(json, below, QStringLiteral("bundle"), extract_bundle(document, target));
    json.end_array();
}

}  // namespace lumen::report
