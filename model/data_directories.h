// The data directories read through pecoff's on-demand readers during the
// load: load configuration, exception data, delay-load and bound imports,
// base relocations, COFF symbols, the value-only directories and the
// mitigations they add up to. Small directories become records with Qt
// strings for the views; the large ones stay pecoff's vectors, shared, so
// that no row is copied. The exception data and the base relocations can
// hold a million entries and take longer than the file's MD5 to read, so
// they are read on first use instead, once, from the document's image.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <QByteArray>
#include <memory>
#include <mutex>
#include <optional>

#include "model/image_reader.h"
#include "pecoff/directories.h"

namespace lumen {

// A field of the load configuration that the structure's Size covers, by its
// name in IMAGE_LOAD_CONFIG_DIRECTORY.
struct LoadConfigField {
    QString name;
    uint64_t value = 0;
};

struct LoadConfigInfo {
    pecoff::LoadConfig config;
    QList<LoadConfigField> fields;  // in structure order, Size first
    QStringList guard_flags;        // names of GuardFlags' bits
};

// A function imported through the delay-load directory.
struct DelayImportEntry {
    QString dll;
    QString function;  // "Ordinal_N" for one imported by ordinal
    std::optional<uint64_t> ordinal;
    uint64_t iat_rva = 0;  // its slot in the delay IAT
    uint64_t address = 0;  // image base + iat_rva, as an ordinary import's address
    uint16_t hint = 0;
};

struct BoundImportEntry {
    QString module;
    uint32_t time_date_stamp = 0;
    QStringList forwarders;  // modules of its forwarder references
};

struct RelocationTypeCount {
    QString name;  // as the image's machine reads the type
    uint64_t count = 0;
};

struct RelocationsInfo {
    std::shared_ptr<const pecoff::RelocationsResult> data;
    QList<RelocationTypeCount> counts;  // the types that occur, in type order
    uint16_t machine = 0;
    QString type_name(uint8_t type) const;
};

struct MitigationEntry {
    QString name;
    QString state;  // "on", "off" or "not applicable"
    QString reason;
};

// The directories read on first use: each once, under its own once flag,
// through a parse of its own over the image (never the document's file,
// which may be closed by then), so any thread may ask for them. What their
// readers noted stays in their results' notes.
class DeferredDirectories {
public:
    explicit DeferredDirectories(QByteArray image) : image_(std::move(image)) {}
    DeferredDirectories(const DeferredDirectories&) = delete;
    DeferredDirectories& operator=(const DeferredDirectories&) = delete;

    const pecoff::ExceptionDirectoryResult& exceptions() const;
    // Nothing when the image has no base relocation directory.
    const std::optional<RelocationsInfo>& relocations() const;

private:
    const pecoff::PEFile* pe() const;

    const QByteArray image_;
    mutable std::once_flag pe_once_, exceptions_once_, relocations_once_;
    mutable std::unique_ptr<pecoff::PEFile> pe_;
    mutable std::shared_ptr<const pecoff::ExceptionDirectoryResult> exceptions_;
    mutable std::optional<RelocationsInfo> relocations_;
};

struct DataDirectories {
    std::optional<LoadConfigInfo> load_config;
    QList<DelayImportEntry> delay_imports;
    QList<BoundImportEntry> bound_imports;
    std::shared_ptr<const pecoff::SymbolTableResult> symbols;
    pecoff::ValueDirectoriesResult value_directories;
    QList<MitigationEntry> mitigations;  // one per mitigation, in a fixed order
    std::shared_ptr<const DeferredDirectories> deferred;

    // The exception directory's entries and the base relocations, read on
    // the first call (empty for a document not loaded).
    const pecoff::ExceptionDirectoryResult& exceptions() const;
    const std::optional<RelocationsInfo>& relocations() const;
    // Entries of the exception directory, of whichever form it has.
    uint64_t exception_function_count() const;
};

// Reads the directories above through `image`'s parsed file (which must be
// open), all but the deferred ones. What their readers skipped, cut or read
// unusually is appended to `notes`, one plain line each, in the order above.
DataDirectories parse_data_directories(const ImageReader& image, QStringList& notes);

QString mitigation_name(pecoff::Mitigation mitigation);
QString mitigation_state_text(pecoff::MitigationState state);

}  // namespace lumen
