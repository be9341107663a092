#include "model/version_info.h"

#include <QStringDecoder>

#include "core/byte_view.h"

namespace lumen {
namespace {

constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint32_t kFixedSize = 52;

uint64_t align4(uint64_t at) { return (at + 3) & ~uint64_t(3); }

// A NUL-terminated UTF-16LE text at `at`, cut at `end`; `after` receives the
// offset past its NUL (or `end`).
QString utf16_at(const ByteView& data, uint64_t at, uint64_t end, uint64_t& after) {
    QString text;
    uint64_t p = at;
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
    if (!length || *length < 6 || at + *length > limit) return std::nullopt;
    Node n;
    n.start = at;
    n.end = at + *length;
    n.value_length = *data.u16(at + 2);
    n.type = *data.u16(at + 4);
    uint64_t after = 0;
    n.key = utf16_at(data, at + 6, n.end, after);
    n.value = std::min(align4(after), n.end);
    const uint64_t value_bytes = n.type == 1 ? uint64_t(n.value_length) * 2 : n.value_length;
    n.children = std::min(align4(n.value + value_bytes), n.end);
    return n;
}

template <class F>
void for_each_child(const ByteView& data, const Node& parent, F f) {
    for (uint64_t at = parent.children; at < parent.end;) {
        const auto child = read_node(data, at, parent.end);
        if (!child) return;
        f(*child);
        at = align4(child->end);
    }
}

QString version_text(uint32_t ms, uint32_t ls) {
    return QStringLiteral("%1.%2.%3.%4").arg(ms >> 16).arg(ms & 0xFFFF).arg(ls >> 16).arg(ls & 0xFFFF);
}

bool word_char(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}
bool space(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f' || u == '\v';
}
bool quote(QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); }

// Whether text[at] starts an element name ending at `name_at`: "<", blanks,
// an optional "prefix:" of word characters, dots and hyphens.
bool element_start_before(const QString& text, qsizetype name_at) {
    qsizetype p = name_at;
    if (p > 0 && text[p - 1] == QLatin1Char(':')) {
        qsizetype q = p - 1;
        while (q > 0 && (word_char(text[q - 1]) || text[q - 1] == QLatin1Char('.') || text[q - 1] == QLatin1Char('-'))) --q;
        if (q < p - 1) p = q;
    }
    while (p > 0 && space(text[p - 1])) --p;
    return p > 0 && text[p - 1] == QLatin1Char('<');
}

// The value of the first `level` attribute (a whole word, "=", a quoted
// value) in text[from, end); nothing when there is none.
std::optional<QString> level_attribute(const QString& text, qsizetype from, qsizetype end) {
    const QLatin1String level("level");
    for (qsizetype at = text.indexOf(level, from, Qt::CaseInsensitive); at >= 0 && at + level.size() <= end;
         at = text.indexOf(level, at + 1, Qt::CaseInsensitive)) {
        if (at > 0 && word_char(text[at - 1])) continue;
        qsizetype p = at + level.size();
        while (p < text.size() && space(text[p])) ++p;
        if (p >= text.size() || text[p] != QLatin1Char('=')) continue;
        ++p;
        while (p < text.size() && space(text[p])) ++p;
        if (p >= text.size() || !quote(text[p])) continue;
        // The value runs to the next quote of either kind, as far as it is.
        qsizetype close = p + 1;
        while (close < text.size() && !quote(text[close])) ++close;
        if (close >= text.size()) return std::nullopt;  // no quote follows, so none would close a later value
        return text.mid(p + 1, close - p - 1);
    }
    return std::nullopt;
}

}  // namespace

// The requestedExecutionLevel element's level, read in one pass: each
// element name found is followed to the end of its tag (the next ">"), and
// a tag without the attribute rules out every later name before that ">".
std::optional<QString> requested_execution_level(const QString& text) {
    const QLatin1String name("requestedExecutionLevel");
    qsizetype searched_to = 0;  // level attributes before this were looked for already
    for (qsizetype at = text.indexOf(name, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(name, at + 1, Qt::CaseInsensitive)) {
        const qsizetype after = at + name.size();
        if (after < text.size() && word_char(text[after])) continue;
        if (!element_start_before(text, at)) continue;
        if (after < searched_to) continue;  // the same tag as a name that had no attribute
        qsizetype tag_end = text.indexOf(QLatin1Char('>'), after);
        if (tag_end < 0) tag_end = text.size();
        if (const auto level = level_attribute(text, after, tag_end)) return level;
        searched_to = tag_end;
    }
    return std::nullopt;
}

std::optional<VersionInfo> parse_version_info(const QByteArray& bytes) {
    const ByteView data(bytes);
    const auto root = read_node(data, 0, data.size());
    if (!root || root->key != u"VS_VERSION_INFO") return std::nullopt;
    VersionInfo info;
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
                for (uint64_t at = var.value; at + 4 <= end && info.translations.size() < kMaxVersionStrings; at += 4)
                    info.translations.append({*data.u16(at), *data.u16(at + 2)});
            });
            return;
        }
        if (file_info.key != u"StringFileInfo") return;
        for_each_child(data, file_info, [&](const Node& table) {
            for_each_child(data, table, [&](const Node& entry) {
                if (info.strings.size() >= kMaxVersionStrings) return;
                uint64_t after = 0;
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
    for (const VersionString& s : strings)
        if (keys.isEmpty() || keys.last() != s.table) {
            if (!keys.contains(s.table)) keys << s.table;
        }
    return keys;
}

QString VersionInfo::preferred_table() const {
    const QStringList keys = tables();
    for (const char* language : {"0409", "0000"})
        for (const QString& key : keys)
            if (key.startsWith(QLatin1String(language), Qt::CaseInsensitive)) return key;
    return keys.value(0);
}

ManifestInfo parse_manifest(const QByteArray& data) {
    ManifestInfo manifest;
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringDecoder::Utf16);  // takes the byte order from the mark and drops it
        manifest.text = decoder.decode(data);
    } else {
        manifest.text = QString::fromUtf8(data.startsWith("\xEF\xBB\xBF") ? data.mid(3) : data);
    }
    if (const auto level = requested_execution_level(manifest.text)) manifest.requested_execution_level = *level;
    return manifest;
}

}  // namespace lumen
