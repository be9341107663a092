// The data directories read through pecoff's on-demand readers during the
// load: load configuration, exception data, delay-load and bound imports,
// base relocations, COFF symbols, the value-only directories and the
// mitigations they add up to. Small directories become records with Qt
// strings for the views; the large ones (exception entries, relocations,
// symbols) stay pecoff's vectors, shared, so that no row is copied.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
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

struct DataDirectories {
    std::optional<LoadConfigInfo> load_config;
    std::shared_ptr<const pecoff::ExceptionDirectoryResult> exceptions;
    QList<DelayImportEntry> delay_imports;
    QList<BoundImportEntry> bound_imports;
    std::optional<RelocationsInfo> relocations;  // when the directory is present
    std::shared_ptr<const pecoff::SymbolTableResult> symbols;
    pecoff::ValueDirectoriesResult value_directories;
    QList<MitigationEntry> mitigations;  // one per mitigation, in a fixed order

    // Entries of the exception directory, of whichever form it has.
    uint64_t exception_function_count() const;
};

// Reads every directory above through `image`'s parsed file (which must be
// open). What the readers skipped, cut or read unusually is appended to
// `notes`, one plain line each, in the order above.
DataDirectories parse_data_directories(const ImageReader& image, QStringList& notes);

QString mitigation_name(pecoff::Mitigation mitigation);
QString mitigation_state_text(pecoff::MitigationState state);

}  // namespace lumen
