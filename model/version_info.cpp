/*
 * Walks a tree of length-prefixed nodes and collects the version numbers, strings and translations
 * in it. read_node turns an offset into bounded positions for key, value and children, and
 * for_each_child steps through siblings with it; parse_version_info nests these walks, one lambda
 * per level. Offsets and alignment count from the start of the resource data, not from the node.
 * tables and preferred_table work from the collected strings alone.
 */
#include "model/version_info.h"

#include "core/byte_view.h"

namespace lumen {
namespace {

constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint32_t kFixedSize = 52;

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays.
uint64_t align4(uint64_t at) { return (at + 3) & ~uint64_t(3); }

// A NUL-terminated UTF-16LE text at `at`, cut at `end`; `after` receives the
// offset past its NUL (or `end`).
QString utf16_at(const ByteView& data, uint64_t at, uint64_t end, uint64_t& after) {
    QString text;
    uint64_t p = at;
    // `end` must lie inside the data, because the read is unchecked. An odd last byte is not read.
    while (p + 2 <= end) {
        const uint16_t c = *data.u16(p);
        p += 2;
        if (c == 0) break;
        text.append(QChar(c));
    }
    after = p;
    return text;
}

struct Node {
    uint64_t start = 0;
    uint64_t end = 0;  // start + wLength, inside the parent
    uint16_t value_length = 0;
    uint16_t type = 0;  // 1: text value
    QString key;
    uint64_t value = 0;     // offset of the value
    uint64_t children = 0;  // offset of the first child (after the value)
};

// The node at `at`, when its header and key fit inside [at, limit).
std::optional<Node> read_node(const ByteView& data, uint64_t at, uint64_t limit) {
    const auto length = data.u16(at);
    // The minimum of 6 covers the three header fields and makes every accepted node advance the
    // walk, so a zero length can't loop forever.
    if (!length || *length < 6 || at + *length > limit) return std::nullopt;
    Node n;
    n.start = at;
    n.end = at + *length;
    n.value_length = *data.u16(at + 2);
    n.type = *data.u16(at + 4);
    uint64_t after = 0;
    n.key = utf16_at(data, at + 6, n.end, after);
    n.value = std::min(align4(after), n.end);
    // Text lengths count UTF-16 units, others bytes. For a root at 0 with key VS_VERSION_INFO, the
    // key ends at 38, the value starts at 40, and 52 value bytes put the children at 92.
    const uint64_t value_bytes = n.type == 1 ? uint64_t(n.value_length) * 2 : n.value_length;
    n.children = std::min(align4(n.value + value_bytes), n.end);
    return n;
}

template <class F>
void for_each_child(const ByteView& data, const Node& parent, F f) {
    for (uint64_t at = parent.children; at < parent.end;) {
        const auto child = read_node(data, at, parent.end);
        // The declared length is the only way to find the next sibling, so nothing after a bad
        // node can be reached.
        if (!child) return;
        f(*child);
        at = align4(child->end);
    }
}

QString version_text(uint32_t ms, uint32_t ls) {
    return QStringLiteral("%1.%2.%3.%4").arg(ms >> 16).arg(ms & 0xFFFF).arg(ls >> 16).arg(ls & 0xFFFF);
}

}  // namespace

std::optional<VersionInfo> parse_version_info(const QByteArray& bytes) {
    const ByteView data(bytes);
    const auto root = read_node(data, 0, data.size());
    if (!root || root->key != u"VS_VERSION_INFO") return std::nullopt;
    VersionInfo info;
    // The size check must precede the signature read, and it also covers the last field, at v +
    // 48. Without this block the strings and translations are still collected.
    if (root->value_length >= kFixedSize && data.has(root->value, kFixedSize) &&
        *data.u32(root->value) == kFixedSignature) {
        const uint64_t v = root->value;
        info.file_version = version_text(*data.u32(v + 8), *data.u32(v + 12));
        info.product_version = version_text(*data.u32(v + 16), *data.u32(v + 20));
        FixedFileInfo fixed;
        fixed.file_flags_mask = *data.u32(v + 24);
        fixed.file_flags = *data.u32(v + 28);
        fixed.file_os = *data.u32(v + 32);
        fixed.file_type = *data.u32(v + 36);
        fixed.file_subtype = *data.u32(v + 40);
        fixed.file_date = (uint64_t(*data.u32(v + 44)) << 32) | *data.u32(v + 48);
        info.fixed = fixed;
    }
    for_each_child(data, *root, [&](const Node& file_info) {
        if (file_info.key == u"VarFileInfo") {
            // Translation: language and code page pairs, within the value's
            // declared length and the node.
            for_each_child(data, file_info, [&](const Node& var) {
                if (var.key != u"Translation") return;
                const uint64_t end = std::min<uint64_t>(var.value + var.value_length, var.end);
                // A trailing partial pair is dropped: 10 bytes give two pairs.
                for (uint64_t at = var.value; at + 4 <= end && info.translations.size() < kMaxVersionStrings; at += 4)
                    info.translations.append({*data.u16(at), *data.u16(at + 2)});
            });
            return;
        }
        if (file_info.key != u"StringFileInfo") return;
        for_each_child(data, file_info, [&](const Node& table) {
            for_each_child(data, table, [&](const Node& entry) {
                // The cap is shared by all tables; this return leaves only the current entry, so
                // the walk goes on without appending.
                if (info.strings.size() >= kMaxVersionStrings) return;
                uint64_t after = 0;
                // Bounded by the node's end, not by value_length; an entry with no value bytes
                // gives an empty string.
                const QString value = utf16_at(data, entry.value, entry.end, after);
                info.strings.append({table.key, entry.key, value});
            });
        });
    });
    return info;
}

QString VersionTranslation::key() const {
    return QString::number(language, 16).toUpper().rightJustified(4, QLatin1Char('0')) +
           QString::number(code_page, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

QStringList VersionInfo::tables() const {
    QStringList keys;
    // Neighbouring entries mostly share a table, so comparing with the last key avoids a search;
    // contains() catches a key that comes back later.
    for (const VersionString& s : strings)
        if (keys.isEmpty() || keys.last() != s.table) {
            if (!keys.contains(s.table)) keys << s.table;
        }
    return keys;
}

QString VersionInfo::preferred_table() const {
    const QStringList keys = tables();
    // Language is the outer loop, so "040904B0" wins even when "000004B0" comes first.
    for (const char* language : {"0409", "0000"})
        for (const QString& key : keys)
            if (key.startsWith(QLatin1String(language), Qt::CaseInsensitive)) return key;
    return keys.value(0);
}

}  // namespace lumen
