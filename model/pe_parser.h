// The document: one fully parsed PE file.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "model/clr_header.h"
#include "model/data_directories.h"
#include "model/debug_directory.h"
#include "model/dotnet_metadata.h"
#include "model/file_stream.h"
#include "model/manifest.h"
#include "model/records.h"
#include "model/rich_header.h"
#include "model/string_table.h"
#include "model/tls_directory.h"
#include "model/version_info.h"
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

// Everything the load reads from a file except its digests: the parsed PE
// file, the records every view lists and the directories the analyses read.
// A PEParser is one; its constructor completes this part before the file's
// digests are done (see the constructor that takes `while_digesting`), and
// nothing changes it afterwards but close().
//
// The directories are parsed during the load, each by its reader in model/
// over slices of the image (model/image_reader.h), into a record held here,
// so that every analysis is a function of the document alone and works
// after close(). A further directory gets the same: a record type and a
// reader `parse_...(const ImageReader&)` in a file of its own, a member and
// an accessor below, and one line in PEParser::_parse_directories().
class PEContents {
public:
    PEContents(const PEContents&) = delete;
    PEContents& operator=(const PEContents&) = delete;

    // The file's path; for a document loaded from bytes, the name it was
    // given (such as "<parent path>@0x00001000"), which no file has.
    const QString& filepath() const { return filepath_; }
    // For a document loaded from a slice of another's image: that document's
    // path. Empty for a file read from disk.
    const QString& carved_from() const { return carved_from_; }
    bool from_memory() const { return !carved_from_.isEmpty(); }
    // The file's bytes, read once. Section data, resource data and the
    // overlay are slices of it, so a record kept after the document is gone
    // keeps the bytes it shows alive and unchanged.
    const QByteArray& image() const { return image_; }
    // The parsed PE file: headers, section table and directories. Reading
    // bytes through it works only until close(); the image is the way to
    // them.
    const pecoff::PEFile& pe() const { return *pe_; }
    const QList<ResourceEntry>& resources() const { return resources_; }
    const QList<SectionEntry>& sections() const { return sections_; }
    const QList<ImportEntry>& imports() const { return imports_; }
    const QList<ExportEntry>& exports() const { return exports_; }
    const StringTable& strings() const { return strings_; }
    // The bytes after the greatest end of any section's raw data; empty when
    // the file ends there.
    const QByteArray& overlay() const { return overlay_; }
    // What the load skipped, cut or read unusually, in the order it happened:
    // one plain line each, naming the structure, the rule and the offset.
    // Each is also printed as a diagnostic line. A hostile file could give
    // one per name it holds, so at most a few hundred are kept; the last line
    // then says how many more there were.
    const QStringList& notes() const { return notes_; }

    // The directories: the debug directory's entries, the TLS directory, the
    // CLR header, the Rich header, the first readable version resource and
    // the first manifest.
    const QList<DebugEntry>& debug_entries() const { return debug_entries_; }
    const std::optional<TlsInfo>& tls() const { return tls_; }
    const std::optional<ClrInfo>& clr() const { return clr_; }
    const std::optional<RichHeader>& rich() const { return rich_; }
    const std::optional<VersionInfo>& version() const { return version_; }
    const std::optional<ManifestInfo>& manifest() const { return manifest_; }
    // What those directories hold that could not be read (a version resource
    // that is no VS_VERSION_INFO block), one plain line each, in the order
    // read. Shown with the insights; not printed as diagnostics.
    const QStringList& directory_notes() const { return directory_notes_; }
    // The directories pecoff reads on demand: load configuration, delay-load
    // and bound imports, COFF symbols, the value-only directories and the
    // mitigations read during the load, their notes following the others in
    // directory_notes(); the exception data and the base relocations read
    // on first use from the image, their notes kept in their results.
    const DataDirectories& data_directories() const { return data_directories_; }
    // The .NET metadata, read on first use (model/dotnet_metadata.h); shared
    // with what outlives the document.
    const std::shared_ptr<const DotnetMetadata>& dotnet() const { return dotnet_; }

    QList<ResourceEntry> get_resources_by_type(uint64_t resource_type) const;
    std::optional<ResourceEntry> get_resource(uint64_t resource_type, uint64_t resource_id,
                                              uint64_t language = 0) const;

protected:
    ~PEContents();

private:
    // Filled by the loader alone.
    friend class PEParser;
    PEContents() = default;

    QString filepath_;
    QString carved_from_;
    QByteArray image_;
    std::unique_ptr<pecoff::PEFile> pe_;
    QList<ResourceEntry> resources_;
    QList<SectionEntry> sections_;
    QList<ImportEntry> imports_;
    QList<ExportEntry> exports_;
    StringTable strings_;
    QByteArray overlay_;
    QStringList notes_;
    QList<DebugEntry> debug_entries_;
    std::optional<TlsInfo> tls_;
    std::optional<ClrInfo> clr_;
    std::optional<RichHeader> rich_;
    std::optional<VersionInfo> version_;
    std::optional<ManifestInfo> manifest_;
    QStringList directory_notes_;
    DataDirectories data_directories_;
    std::shared_ptr<const DotnetMetadata> dotnet_;
};

// The document: one fully parsed PE file, its contents and its summary.
class PEParser : public PEContents {
public:
    explicit PEParser(const QString& filepath);  // throws PEParseError
    // The same, calling `while_digesting` once with the document's contents,
    // complete, while the file's digests are still being computed: a caller
    // can show them meanwhile. What it is given does not change afterwards;
    // the summary, which needs the digests, is pe_info() once the
    // constructor returns. Once it has been called the load no longer fails:
    // digests that cannot be computed (no memory left) leave pe_info empty,
    // and digest_notes() says why, unless `digests` is required: then that
    // fails the load as without the call. What it throws fails the load.
    // `reading_alongside` are further consumers of the pass that reads the
    // file, beside its digests: they have seen every byte read once the
    // constructor returns.
    enum class Digests { may_fail, required };
    PEParser(const QString& filepath, const std::function<void(const PEContents&)>& while_digesting,
             Digests digests = Digests::may_fail, const std::vector<ChunkConsumer*>& reading_alongside = {});
    // A document over bytes already in memory: `image` (a slice of the
    // parent document's image, shared, not copied), named `name` and marked
    // as carved from `parent_path`. Nothing is read from or written to disk;
    // the digests are those of `image`. Throws PEParseError as the others do.
    PEParser(const QByteArray& image, const QString& name, const QString& parent_path,
             const std::function<void(const PEContents&)>& while_digesting = nullptr);
    ~PEParser();

    // The file summary with its digests.
    const std::optional<PEInfo>& pe_info() const { return pe_info_; }
    // Why pe_info is empty after a load with `while_digesting`; else empty.
    // Kept apart from notes() because it comes after the contents are shown.
    const QStringList& digest_notes() const { return digest_notes_; }

    // Releases the parser's hold on the file; every record stays valid.
    // Idempotent.
    void close();

private:
    // The load after the image is in: `digest` waits for the digests.
    void _load(const std::function<FileDigest()>& digest, unsigned digest_threads, Digests digests,
               const std::function<void(const PEContents&)>& while_digesting);
    void _parse_pe_info(const FileDigest& digest);
    void _parse_sections();
    void _parse_resources();
    void _parse_imports();
    void _parse_exports();
    void _parse_strings(unsigned busy_threads);
    void _parse_directories();
    void _add_note(const QString& note);
    QString _decode_name(const std::string& raw, const std::function<QString()>& where);
    QString _where_rva(uint64_t rva) const;

    std::optional<PEInfo> pe_info_;
    QStringList digest_notes_;
    qsizetype notes_dropped_ = 0;
};

}  // namespace lumen
