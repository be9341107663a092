#include "report/extraction.h"

#include <QDir>
#include <QFileInfo>

#include "bundle/extraction_directory.h"
#include "core/format.h"
#include "model/pe_parser.h"
#include "report/json_writer.h"
#include "wrappers/archive_members.h"
#include "wrappers/wrappers.h"

namespace lumen::report {

namespace {

QString extension(const QString& type) {
    if (type == QLatin1String("PE")) return QStringLiteral("bin");
    if (type == QLatin1String("gzip")) return QStringLiteral("gz");
    if (type == QLatin1String("compound document")) return QStringLiteral("cfb");
    return type.toLower();
}

// One carved item's bytes, from the document's image, to its file.
std::optional<QString> write_item(ExtractionDirectory& directory, const QStringList& components, const char* bytes,
                                  uint64_t size) {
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

}  // namespace

void write_extraction(JsonWriter& json, const PEContents& document, const WrapperScan& scan, const QString& directory) {
    // The input's own name (made a bare name) is the directory of its files.
    const QString below = QDir(directory).filePath(safe_file_name(QFileInfo(document.filepath()).fileName()));
    ExtractionDirectory target(below);
    const QByteArray& image = document.image();
    json.key("extracted");
    json.begin_array();
    for (const CarvedItem& item : scan.carved) {
        const QString name = QStringLiteral("%1-%2.%3")
                                 .arg(hex_address(item.offset), item.type.toLower().replace(QLatin1Char(' '), QLatin1Char('-')),
                                      extension(item.type));
        const QStringList components = {QStringLiteral("carved"), name};
        json.begin_object();
        json.text_field("item", components.join(QLatin1Char('/')));
        std::optional<QString> error;
        if (item.offset > uint64_t(image.size()) || item.size > uint64_t(image.size()) - item.offset)
            error = QStringLiteral("the item lies outside the file");
        else
            error = write_item(target, components, image.constData() + item.offset, item.size);
        if (error) json.text_field("error", *error);
        else json.text_field("written", QDir(below).filePath(components.join(QLatin1Char('/'))));
        json.end_object();
        if (error || !item.is_archive()) continue;
        // An archive's members, each below a directory named after the archive.
        const QStringList prefix = {QStringLiteral("carved"), name + QStringLiteral(".members")};
        for (const ArchiveMemberWrite& member :
             extract_archive(image.constData() + item.archive_base, item.offset + item.size - item.archive_base,
                             target, prefix)) {
            json.begin_object();
            json.text_field("item", prefix.join(QLatin1Char('/')) + QLatin1Char('/') + member.name);
            if (member.written) json.text_field("written", QDir(below).filePath(*member.written));
            else json.text_field("error", member.error);
            json.end_object();
        }
    }
    json.end_array();
}

}  // namespace lumen::report
