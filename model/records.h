// The value records that describe a parsed PE file. Their bytes are slices
// of the document's file image holding a reference to it (never a pointer
// into freed memory), so a view may keep a record after its document is
// closed or replaced. Read them through const access: a non-const data()
// would detach the slice into a copy.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <cstdint>
#include <optional>

namespace lumen {

struct ResourceEntry {
    uint64_t resource_type = 0;
    uint64_t resource_id = 0;
    uint64_t language = 0;
    QByteArray data;
    uint64_t size = 0;
    uint64_t offset = 0;  // OffsetToData: an RVA
    // The name strings of a type or name entry identified by one (whose
    // resource_type or resource_id is then 0); nothing for a numeric one.
    std::optional<QString> type_string;
    std::optional<QString> name_string;
    // File offset of the data, when one run of file bytes holds it.
    std::optional<uint64_t> file_offset;

    QString type_name() const;
};

struct SectionEntry {
    QString name;
    uint64_t virtual_address = 0;
    uint64_t virtual_size = 0;
    uint64_t raw_data_offset = 0;
    uint64_t raw_data_size = 0;
    uint32_t characteristics = 0;
    QByteArray data;

    bool is_executable() const { return characteristics & 0x20000000u; }
    bool is_readable() const { return characteristics & 0x40000000u; }
    bool is_writable() const { return characteristics & 0x80000000u; }
    bool contains_code() const { return characteristics & 0x00000020u; }
    bool contains_initialized_data() const { return characteristics & 0x00000040u; }
    bool contains_uninitialized_data() const { return characteristics & 0x00000080u; }
    // The words of the set flags above in that order, joined by ", "; "None" when none is set.
    QString characteristic_words() const;
};

struct ImportEntry {
    QString dll;
    QString function;
    std::optional<uint64_t> ordinal;
    std::optional<uint64_t> address;
};

struct ExportEntry {
    QString name;
    uint64_t ordinal = 0;
    uint64_t address = 0;
    std::optional<QString> forwarder;
};

struct StringEntry {
    QString value;
    uint64_t offset = 0;
    QString section;
    QString encoding;  // "ascii" or "unicode"
    // Where its first byte lies in the file, for the document's strings;
    // absent for strings of a buffer that is no part of a file.
    std::optional<uint64_t> file_offset;
};

struct PEInfo {
    QString filepath;
    uint64_t filesize = 0;
    QString md5;
    QString sha1;
    QString sha256;
    QDateTime compile_time;  // local time
    QString architecture;
    QString subsystem;
    uint64_t entry_point = 0;
    uint64_t image_base = 0;
    uint64_t checksum = 0;
    double entropy = 0.0;
    bool is_packed = false;
    bool is_signed = false;
};

}  // namespace lumen

Q_DECLARE_METATYPE(lumen::ResourceEntry)
Q_DECLARE_METATYPE(lumen::SectionEntry)
