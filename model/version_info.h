// The version resource (VS_VERSIONINFO) and the application manifest.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace lumen {

struct VersionString {
    QString table;  // the StringTable key: language and code page, e.g. "040904B0"
    QString key;
    QString value;
};

struct VersionInfo {
    std::optional<QString> file_version;     // "1.2.3.4" from VS_FIXEDFILEINFO
    std::optional<QString> product_version;
    QList<VersionString> strings;            // every StringFileInfo entry, in resource order
};

// The StringFileInfo entries read from one resource at most: bounds the
// work a resource of many empty entries makes.
constexpr qsizetype kMaxVersionStrings = 4096;

// Parses one RT_VERSION resource's data. Every node is read inside its
// parent's declared length and inside the data; a node that does not fit ends
// the walk of its parent. Nothing when the data is no VS_VERSIONINFO.
std::optional<VersionInfo> parse_version_info(const QByteArray& data);

struct ManifestInfo {
    QString text;
    QString requested_execution_level;  // empty when the manifest names none
};

// The manifest's text (UTF-8, or UTF-16 with a byte-order mark) and its
// requestedExecutionLevel.
ManifestInfo parse_manifest(const QByteArray& data);

// The level attribute of the text's first requestedExecutionLevel element
// (any namespace prefix, names compared without case), in time linear in
// the text.
std::optional<QString> requested_execution_level(const QString& text);

}  // namespace lumen
