#include "analysis/api_evidence.h"

#include <algorithm>

#include "core/format.h"
#include "model/pe_parser.h"
#include "model/string_table_data.h"

namespace lumen {
namespace {

void add_exact(std::vector<std::string>& names, const QString& lowered) {
    const std::string base = lowered.toStdString();
    names.push_back(base);
    names.push_back(base + 'a');
    names.push_back(base + 'w');
}

void from_imports(const ApiSourceContext& context, QList<ApiOccurrence>& out) {
    for (const ImportEntry& import : context.document.imports()) {
        if (import.ordinal || import.function.isEmpty()) continue;
        IndicatorEvidence e;
        e.kind = IndicatorEvidence::Kind::import;
        e.dll = import.dll;
        e.name = import.function;
        e.text = import.dll + QLatin1Char('!') + import.function;
        out.append({import.function.toLower(), e});
    }
}

void from_delay_imports(const ApiSourceContext& context, QList<ApiOccurrence>& out) {
    for (const DelayImportEntry& import : context.document.data_directories().delay_imports) {
        if (import.ordinal || import.function.isEmpty()) continue;
        IndicatorEvidence e;
        e.kind = IndicatorEvidence::Kind::delay_import;
        e.dll = import.dll;
        e.name = import.function;
        e.text = import.dll + QLatin1Char('!') + import.function + QStringLiteral(" (delay-loaded)");
        out.append({import.function.toLower(), e});
    }
}

// The file offset of a string: its section's raw data offset plus its own.
std::optional<uint64_t> string_file_offset(const PEContents& document, const StringEntry& entry) {
    for (const SectionEntry& section : document.sections())
        if (section.name == entry.section) return section.raw_data_offset + entry.offset;
    return std::nullopt;
}

// Adds the string entry `index` when it is a wanted name not seen before.
void add_string(const ApiSourceContext& context, const StringTable& strings, qsizetype index, QSet<QString>& seen,
                QList<ApiOccurrence>& out) {
    const StringEntry entry = strings.at(index);
    const QString lowered = entry.value.toLower();
    if (context.present.contains(lowered) || seen.contains(lowered)) return;
    seen.insert(lowered);
    IndicatorEvidence e;
    e.kind = IndicatorEvidence::Kind::string;
    e.name = entry.value;
    e.text = QStringLiteral("\"%1\" at %2+%3").arg(entry.value, entry.section, hex_address(entry.offset));
    e.offset = string_file_offset(context.document, entry);
    out.append({lowered, e});
}

void add_text_hit(const ApiSourceContext& context, const StringTable& strings, qsizetype index, const std::string& text,
                  QList<ApiOccurrence>& out) {
    const StringEntry entry = strings.at(index, 200);
    IndicatorEvidence e;
    e.kind = IndicatorEvidence::Kind::string;
    e.name = entry.value;
    e.text = QStringLiteral("\"%1\" at %2+%3 holds \"%4\"")
                 .arg(entry.value, entry.section, hex_address(entry.offset), QString::fromStdString(text));
    e.offset = string_file_offset(context.document, entry);
    out.append({QStringLiteral("text:") + QString::fromStdString(text), e});
}

// Walks the table's lower-cased arena entry by entry, looking up only the
// entries whose length and first letter could make a wanted name: no entry
// is made for the others.
void from_strings(const ApiSourceContext& context, QList<ApiOccurrence>& out) {
    const StringTable& strings = context.document.strings();
    QSet<QString> seen;
    const StringTable::Data* d = strings.data();
    if (!d) return;
    const std::vector<std::string>& texts = context.wanted.texts();
    if (!d->scanned()) {
        std::vector<bool> text_found(texts.size());
        for (qsizetype i = 0; i < d->entries.size(); ++i) {
            const std::string lowered = d->entries[i].value.toLower().toStdString();
            if (!lowered.empty() && context.wanted.could_be(lowered[0], lowered.size()) && context.wanted.exact(lowered))
                add_string(context, strings, i, seen, out);
            for (size_t t = 0; t < texts.size(); ++t) {
                if (text_found[t] || lowered.find(texts[t]) == std::string::npos) continue;
                text_found[t] = true;
                add_text_hit(context, strings, i, texts[t], out);
            }
        }
        return;
    }
    // Where each text first occurs in the arena; entries follow one another
    // there with nothing between, so a hit across two entries is no hit.
    const char* text = d->arena.get();
    const std::string_view arena_text(text, size_t(d->arena_size));
    struct Hit {
        size_t text;
        uint64_t at;
    };
    std::vector<Hit> hits;
    // A few hits each: one that crosses entries is passed over for the next.
    constexpr int kHitsPerText = 16;
    for (size_t t = 0; t < texts.size(); ++t) {
        size_t from = 0;
        for (int k = 0; k < kHitsPerText; ++k) {
            const size_t at = arena_text.find(texts[t], from);
            if (at == std::string_view::npos) break;
            hits.push_back({t, at});
            from = at + 1;
        }
    }
    std::vector<bool> text_found(texts.size());
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.at < b.at; });
    size_t next_hit = 0;
    const size_t count = size_t(d->count);
    if (d->gaps.size() < count || d->lengths.size() < count) return;
    size_t escape = 0;
    uint64_t arena = 0;
    for (size_t i = 0; i < count; ++i) {
        if (d->gaps[i] == StringTable::Data::kEscaped) ++escape;
        uint64_t length = d->lengths[i];
        if (length == StringTable::Data::kEscaped) {
            if (escape >= d->escapes.size()) return;
            length = d->escapes[escape++];
        }
        if (length > d->arena_size - arena) return;
        if (length > 0 && context.wanted.could_be(text[arena], size_t(length)) &&
            context.wanted.exact(std::string_view(text + arena, size_t(length))))
            add_string(context, strings, qsizetype(i), seen, out);
        while (next_hit < hits.size() && hits[next_hit].at < arena + length) {
            const Hit& hit = hits[next_hit++];
            if (text_found[hit.text] || hit.at + texts[hit.text].size() > arena + length) continue;
            text_found[hit.text] = true;
            add_text_hit(context, strings, qsizetype(i), texts[hit.text], out);
        }
        arena += length;
    }
}

}  // namespace

ApiNames::ApiNames(const QList<CapabilityRule>& rules) {
    for (const CapabilityRule& rule : rules)
        for (const QStringList& group : rule.all)
            for (const QString& name : group)
                if (is_text(name)) texts_.push_back(name.mid(5).toStdString());
                else if (!name.endsWith(QLatin1Char('*'))) add_exact(names_, name.toLower());
    for (const std::string& name : names_) {
        exact_.insert(name);
        first_[uint8_t(name[0])] = true;
        min_length_ = std::min(min_length_, name.size());
        max_length_ = std::max(max_length_, name.size());
    }
}

bool ApiNames::matches(const QString& pattern, const QString& lowered) {
    if (is_text(pattern)) return pattern == lowered;
    if (pattern.endsWith(QLatin1Char('*'))) return lowered.startsWith(QStringView(pattern).chopped(1));
    if (lowered.size() == pattern.size()) return lowered == pattern;
    return lowered.size() == pattern.size() + 1 && lowered.startsWith(pattern) &&
           (lowered.back() == QLatin1Char('a') || lowered.back() == QLatin1Char('w'));
}

const QList<NamedApiSource>& api_sources() {
    static const QList<NamedApiSource> sources = {
        {"imports", from_imports},
        {"delay imports", from_delay_imports},
        {"strings", from_strings},
    };
    return sources;
}

QList<ApiOccurrence> collect_api_occurrences(const PEContents& document, const ApiNames& wanted) {
    QList<ApiOccurrence> all;
    QSet<QString> present;
    for (const NamedApiSource& source : api_sources()) {
        const ApiSourceContext context{document, wanted, present};
        const qsizetype before = all.size();
        source.source(context, all);
        for (qsizetype i = before; i < all.size(); ++i) present.insert(all[i].lowered);
    }
    return all;
}

}  // namespace lumen
