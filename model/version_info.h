// The version resource (VS_VERSIONINFO).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace lumen {

struct VersionString {
    QString table;  // the StringTable key: language and code page, e.g. "040904B0"
    QString key;
    QString value;
};

// The VS_FIXEDFILEINFO fields beyond the two versions, as stored.
struct FixedFileInfo {
    uint32_t file_flags_mask = 0;
    uint32_t file_flags = 0;
    uint32_t file_os = 0;
    uint32_t file_type = 0;
    uint32_t file_subtype = 0;
    uint64_t file_date = 0;  // dwFileDateMS << 32 | dwFileDateLS
};

// One language and code page of VarFileInfo's Translation value.
struct VersionTranslation {
    uint16_t language = 0;
    uint16_t code_page = 0;
    // "040904B0": the form of a StringTable key.
    QString key() const;
};

struct VersionInfo {
    std::optional<QString> file_version;     // "1.2.3.4" from VS_FIXEDFILEINFO
    std::optional<QString> product_version;
    std::optional<FixedFileInfo> fixed;      // when VS_FIXEDFILEINFO is there
    QList<VersionString> strings;            // every StringFileInfo entry of every table, in resource order
    QList<VersionTranslation> translations;  // VarFileInfo\Translation, in stored order

    // The StringTable keys, each once, in resource order.
    QStringList tables() const;
    // The table shown first: the U.S. English one (language 0409), else the
    // language-neutral one (0000), else the first; empty without tables.
    QString preferred_table() const;
};

// The StringFileInfo entries read from one resource at most: bounds the
// work a resource of many empty entries makes.
constexpr qsizetype kMaxVersionStrings = 4096;

// Parses one RT_VERSION resource's data. Every node is read inside its
// parent's declared length and inside the data; a node that does not fit ends
// the walk of its parent. Nothing when the data is no VS_VERSIONINFO.
std::optional<VersionInfo> parse_version_info(const QByteArray& data);

}  // namespace lumen
