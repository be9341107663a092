// The document's strings that analysts look at first, grouped by kind.
#pragma once

#include <QList>
#include <QString>
#include <array>
#include <atomic>
#include <vector>

#include "core/byte_view.h"

#include "model/records.h"
#include "model/string_table.h"
#include "core/concurrency/stop_request.h"

namespace lumen {

enum class SuspiciousKind { Url, Ipv4, Email, RegistryKey, WindowsPath, Base64, Count };

// "URLs", "IPv4 addresses", ...: the group titles, in kind order.
QString suspicious_kind_title(SuspiciousKind kind);

struct SuspiciousGroup {
    qsizetype count = 0;            // every string of this kind
    QList<StringEntry> strings;     // the first kMaxSuspiciousListed, in document order
};

struct SuspiciousStrings {
    std::array<SuspiciousGroup, size_t(SuspiciousKind::Count)> groups;
    const SuspiciousGroup& group(SuspiciousKind kind) const { return groups[size_t(kind)]; }
};

constexpr qsizetype kMaxSuspiciousListed = 10000;

// Where a string lies: anywhere, or inside the version resource or the
// manifest, whose dotted quads are version numbers, never addresses.
enum class StringPlace { Anywhere, VersionOrManifest };

// The kinds a string's text belongs to (a URL with an address belongs to two).
QList<SuspiciousKind> suspicious_kinds(const QString& text, StringPlace place = StringPlace::Anywhere);

// The file ranges of the document's version resources and manifests.
std::vector<ByteRange> version_and_manifest_ranges(const QList<ResourceEntry>& resources);

// Sorts the strings into the groups, in table order; a string that lies
// whole inside one of `version_and_manifest` is placed there. With `stop`,
// returns early (groups incomplete) once it asks to.
SuspiciousStrings find_suspicious_strings(const StringTable& strings, const StopToken& stop = {},
                                          const std::vector<ByteRange>& version_and_manifest = {});

}  // namespace lumen
