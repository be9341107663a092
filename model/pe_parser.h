// The document: one fully parsed PE file.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "model/records.h"
#include "model/string_table.h"
#include "pecoff/pe_file.h"

namespace lumen {

struct FileDigest;

// Thrown by the PEParser constructor; what() is "Failed to parse PE file: {error}".
class PEParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The message a failed load shows: "Failed to load PE file:\n{what}".
QString load_failure_message(const std::exception& error);

class PEParser {
public:
    explicit PEParser(const QString& filepath);  // throws PEParseError
    // The same, calling `while_digesting` with the document once everything
    // but pe_info is parsed, while the file's digests are still being
    // computed: a caller can show the document meanwhile. Once it has been
    // called the load no longer fails: digests that cannot be computed (no
    // memory left) leave pe_info empty, with a note. What it throws fails
    // the load.
    PEParser(const QString& filepath, const std::function<void(const PEParser&)>& while_digesting);
    ~PEParser();

    QList<ResourceEntry> get_resources_by_type(uint64_t resource_type) const;
    std::optional<ResourceEntry> get_resource(uint64_t resource_type, uint64_t resource_id,
                                              uint64_t language = 0) const;
    void close();

    // What the document holds, fixed by the constructor; nothing outside the
    // loader can change it.
    const QString& filepath() const { return filepath_; }
    // The file's bytes, read once. Section data, resource data and the
    // overlay are slices of it, so a record kept after the document is gone
    // keeps the bytes it shows alive and unchanged.
    const QByteArray& image() const { return image_; }
    // The parsed PE file: headers, section table and directories. Its bytes
    // can be read through it only until close().
    const pecoff::PEFile& pe() const { return *pe_; }
    const QList<ResourceEntry>& resources() const { return resources_; }
    const QList<SectionEntry>& sections() const { return sections_; }
    const QList<ImportEntry>& imports() const { return imports_; }
    const QList<ExportEntry>& exports() const { return exports_; }
    const StringTable& strings() const { return strings_; }
    const std::optional<PEInfo>& pe_info() const { return pe_info_; }
    // The bytes after the greatest end of any section's raw data; empty when
    // the file ends there.
    const QByteArray& overlay() const { return overlay_; }
    // What the load skipped, cut or read unusually, in the order it happened:
    // one plain line each, naming the structure, the rule and the offset.
    // Each is also printed as a diagnostic line. A hostile file could give
    // one per name it holds, so at most a few hundred are kept; the last line
    // then says how many more there were.
    const QStringList& notes() const { return notes_; }

private:
    void _parse_pe_info(const FileDigest& digest);
    void _parse_sections();
    void _parse_resources();
    void _parse_imports();
    void _parse_exports();
    void _parse_strings(unsigned busy_threads);
    void _add_note(const QString& note);
    QString _decode_name(const std::string& raw, const std::function<QString()>& where);
    QString _where_rva(uint64_t rva) const;

    QString filepath_;
    QByteArray image_;
    std::unique_ptr<pecoff::PEFile> pe_;
    QList<ResourceEntry> resources_;
    QList<SectionEntry> sections_;
    QList<ImportEntry> imports_;
    QList<ExportEntry> exports_;
    StringTable strings_;
    std::optional<PEInfo> pe_info_;
    QByteArray overlay_;
    QStringList notes_;
    qsizetype notes_dropped_ = 0;
};

}  // namespace lumen
