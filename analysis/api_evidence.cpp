/*
 * Collects the places where a PE file names an API, each as a lower-cased name with its evidence.
 * ApiNames first sorts the rules' names into sets, prefixes and quick filters;
 * collect_api_occurrences then runs the sources in a fixed order. Imports, delay imports and
 * P/Invoke declarations are taken whole, while member references and strings are filtered through
 * ApiNames. Each source is given the names found by earlier ones, which the string source uses to
 * leave out names already known. Large string tables are scanned in parallel, but their hits are
 * put back in table order.
 */
#include "analysis/api_evidence.h"

#include <unordered_map>

#include "core/concurrency/parallel_for.h"
#include "core/format.h"
#include "model/dotnet_metadata.h"
#include "model/pe_parser.h"
#include "model/string_table_data.h"

namespace lumen {
namespace {

void add_exact(std::vector<std::string>& names, const QString& lowered) {
    // Windows exports many functions in an ANSI and a wide form, so "createfile" also adds
    // "createfilea" and "createfilew". The input must already be lower case.
    const std::string base = lowered.toStdString();
    names.push_back(base);
    names.push_back(base + 'a');
    names.push_back(base + 'w');
}

void from_imports(const ApiSourceContext& context, QList<ApiOccurrence>& out) {
    for (const ImportEntry& import : context.document.imports()) {
        // An import by ordinal carries no name to match. The others are all reported, whether or
        // not a rule asks for them.
        if (import.ordinal || import.function.isEmpty()) continue;
        IndicatorEvidence e;
        e.kind = IndicatorEvidence::Kind::import;
        e.dll = import.dll;
        e.name = import.function;
        out.append({import.function.toLower(), e});
    }
}

void from_delay_imports(const ApiSourceContext& context, QList<ApiOccurrence>& out) {
    for (const DelayImportEntry& import : context.document.data_directories().delay_imports) {
        // Treated like the ordinary imports; only the evidence kind tells the two apart.
        if (import.ordinal || import.function.isEmpty()) continue;
        IndicatorEvidence e;
        e.kind = IndicatorEvidence::Kind::delay_import;
        e.dll = import.dll;
        e.name = import.function;
        out.append({import.function.toLower(), e});
    }
}

// The declarations of a managed file that call native code: the entry point
// is the native API's name (an ordinal "#12" names none).
void from_pinvokes(const ApiSourceContext& context, QList<ApiOccurrence>& out) {
    const std::shared_ptr<const DotnetMetadata>& dotnet = context.document.dotnet();
    // A native file has no .NET metadata to read, so it adds nothing.
    if (!dotnet || !dotnet->managed()) return;
    const std::vector<dotnet::PInvokeImport>& pinvokes = dotnet->metadata().pinvokes;
    for (size_t i = 0; i < pinvokes.size(); ++i) {
        const dotnet::PInvokeImport& p = pinvokes[i];
        if (p.entry_point.empty() || p.entry_point[0] == '#') continue;
        IndicatorEvidence e;
        e.kind = IndicatorEvidence::Kind::pinvoke;
        e.dll = QString::fromStdString(p.dll);
        e.name = QString::fromStdString(p.entry_point);
        // A metadata token holds the table number in its top byte and the row, counted from 1, in
        // the lower 24 bits. The third entry therefore gets row 3, which relies on `pinvokes`
        // keeping the order of the table.
        e.token = uint32_t(dotnet::ImplMap) << 24 | uint32_t(i + 1);
        e.text = QStringLiteral("P/Invoke %1!%2 (%3)").arg(e.dll, e.name, QString::fromStdString(p.method));
        out.append({e.name.toLower(), e});
    }
}

// A generic instance's type is named by its generic type ("List`1", not
// "List`1<System.String>").
std::string_view generic_type(const std::string& type) { return std::string_view(type).substr(0, type.find('<')); }

// The key of a member reference: "ns.type::member(parameter types)", or
// without parameters for a field, lower-cased.
QString member_key(const dotnet::MemberReference& m) {
    // A view into m.parent without a copy. When the type has no "<", find() gives npos and the
    // whole name is kept.
    const std::string_view parent = generic_type(m.parent);
    QString key = QString::fromUtf8(parent.data(), qsizetype(parent.size()));
    key += QLatin1String("::") + QString::fromStdString(m.name);
    // The parameter list keeps overloads apart, and a method without parameters still gets "()",
    // which distinguishes it from a field of the same name.
    if (!m.is_field) key += QLatin1Char('(') + QString::fromStdString(m.parameters) + QLatin1Char(')');
    return key.toLower();
}

// The members a managed file calls or reads in other assemblies, those the
// table names. Most references are to types no rule names: they are passed
// over by their type, tested once per type.
void from_member_refs(const ApiSourceContext& context, QList<ApiOccurrence>& out) {
    const std::shared_ptr<const DotnetMetadata>& dotnet = context.document.dotnet();
    if (!dotnet || !dotnet->managed()) return;
    // The keys are views into the references' own type names, so they cost no copies but must not
    // outlive `member_refs`.
    std::unordered_map<std::string_view, bool> wanted_types;
    for (const dotnet::MemberReference& m : dotnet->metadata().member_refs) {
        const std::string_view parent = generic_type(m.parent);
        auto type = wanted_types.find(parent);
        if (type == wanted_types.end()) {
            std::string lowered(parent);
            // Changes only A to Z, so the bytes of a multi-byte UTF-8 character stay intact:
            // "System.IO" becomes "system.io".
            for (char& c : lowered) c = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
            type = wanted_types.emplace(parent, context.wanted.managed_type_wanted(lowered)).first;
        }
        // The cheap way out: no key is built for a member whose type no rule names. A type that
        // passes may still hold unwanted members, so the full key is tested next.
        if (!type->second) continue;
        const QString key = member_key(m);
        if (!context.wanted.managed_wanted(key)) continue;
        IndicatorEvidence e;
        e.kind = IndicatorEvidence::Kind::member_ref;
        e.name = QString::fromStdString(m.full_name());
        // The row comes from the reference itself, not from the loop position as it does for
        // P/Invoke.
        e.token = uint32_t(dotnet::MemberRef) << 24 | m.row;
        const QString parameters = m.is_field ? QString() : QStringLiteral("(%1)").arg(QString::fromStdString(m.parameters));
        e.text = QStringLiteral("%1%2 (MemberRef %3)").arg(e.name, parameters, hex_address(e.token));
        // The lower-cased key is for matching; the evidence keeps the spelling found in the file.
        out.append({key, e});
    }
}

// The file offset of a string: its section's raw data offset plus its own.
std::optional<uint64_t> string_file_offset(const PEContents& document, const StringEntry& entry) {
    // Offsets in the table count from the start of the section: raw data at 0x400 and a string at
    // 0x20 give 0x420. If no section has the entry's name, the offset stays unset.
    for (const SectionEntry& section : document.sections())
        if (section.name == entry.section) return section.raw_data_offset + entry.offset;
    return std::nullopt;
}

// Adds the stored string `index` (see StringTable::stored_at) when it is a
// wanted name not seen before.
void add_string(const ApiSourceContext& context, const StringTable& strings, qsizetype index, QSet<QString>& seen,
                QList<ApiOccurrence>& out) {
    const StringEntry entry = strings.stored_at(index);
    const QString lowered = entry.value.toLower();
    // `present` holds the names found by earlier sources, so the string behind an import is not
    // reported a second time. `seen` does the same among strings, where the first one in table
    // order wins.
    if (context.present.contains(lowered) || seen.contains(lowered)) return;
    seen.insert(lowered);
    IndicatorEvidence e;
    e.kind = IndicatorEvidence::Kind::string;
    e.name = entry.value;
    e.text = QStringLiteral("\"%1\" at %2+%3").arg(entry.value, entry.section, hex_address(entry.offset));
    e.offset = string_file_offset(context.document, entry);
    out.append({lowered, e});
}

void add_text_hit(const ApiSourceContext& context, const StringTable& strings, qsizetype index, const QString& key,
                  QList<ApiOccurrence>& out) {
    const StringEntry entry = strings.stored_at(index, 200);
    IndicatorEvidence e;
    e.kind = IndicatorEvidence::Kind::string;
    e.name = entry.value;
    e.text = QStringLiteral("\"%1\" at %2+%3").arg(entry.value, entry.section, hex_address(entry.offset));
    e.offset = string_file_offset(context.document, entry);
    // Filed under the rule's own text, such as "starts:abc", and not under the string found.
    // ApiNames::matches compares such patterns for plain equality, so the key must have that form.
    out.append({key, e});
}

// What one string matched: an exact name (text < 0), or the starts text
// (kind 1) or ends text (kind 2) numbered `text`.
struct StringHit {
    qsizetype index = 0;
    int kind = 0;
    int text = -1;
};

// Looks at one string, lower-cased; thread-safe, it only reads.
void scan_string(const ApiNames& wanted, qsizetype index, std::string_view s, std::vector<StringHit>& hits) {
    // The test for two characters must come first, as the lines below read the first two and last
    // two. The bounds turn away strings that no name or text could fit.
    if (s.size() < 2 || s.size() < wanted.shortest() || s.size() > wanted.longest()) return;
    // The three tests do not exclude each other: one string can be an exact name and also match
    // several start and end texts, giving a hit for each.
    if (wanted.exact(s)) hits.push_back({index, 0, -1});
    // The first two characters are looked up before the loop, so the texts are compared one by one
    // only when some start text could begin that way.
    if (wanted.could_start(s[0], s[1])) {
        const std::vector<std::string>& texts = wanted.starts();
        for (size_t t = 0; t < texts.size(); ++t)
            if (s.size() >= texts[t].size() && s.compare(0, texts[t].size(), texts[t]) == 0) hits.push_back({index, 1, int(t)});
    }
    // The same filter at the other end, on the last two characters.
    if (wanted.could_end(s[s.size() - 2], s[s.size() - 1])) {
        const std::vector<std::string>& texts = wanted.ends();
        for (size_t t = 0; t < texts.size(); ++t)
            if (s.size() >= texts[t].size() && s.compare(s.size() - texts[t].size(), texts[t].size(), texts[t]) == 0)
                hits.push_back({index, 2, int(t)});
    }
}

// Entries [first, end) of a scanned table, from the mark at `first`.
void scan_entries(const StringTable::Data& d, const ApiNames& wanted, size_t mark, size_t end,
                  std::vector<StringHit>& hits) {
    const char* text = d.arena.get();
    // A mark records where its entry's text begins and how many escaped values came before it.
    // That lets a piece start in the middle of the table without walking the entries ahead of it.
    size_t escape = size_t(d.marks[mark].escape);
    uint64_t arena = d.marks[mark].arena;
    for (size_t i = mark * StringTable::Data::kMarkEvery; i < end; ++i) {
        // Gaps and lengths share one list of escaped values, with an entry's gap ahead of its
        // length. The gap is not needed here, but its slot must be skipped or the length would be
        // read from the wrong one.
        if (d.gaps[i] == StringTable::Data::kEscaped) ++escape;
        uint64_t length = d.lengths[i];
        if (length == StringTable::Data::kEscaped) {
            // Lists that do not agree end this piece early; the hits found up to then are kept.
            if (escape >= d.escapes.size()) return;
            length = d.escapes[escape++];
        }
        // Written as a subtraction so that no sum can overflow. With 100 bytes of text, position
        // 90 and length 20, the test 20 > 10 stops the walk before it reads past the end.
        if (arena > d.arena_size || length > d.arena_size - arena) return;
        scan_string(wanted, qsizetype(i), std::string_view(text + arena, size_t(length)), hits);
        // The texts lie back to back, so the position must advance for each entry, matched or not.
        arena += length;
    }
}

// Walks the table's lower-cased arena, in pieces side by side for a large
// table; no entry is made but for the strings that match, in table order.
void from_strings(const ApiSourceContext& context, QList<ApiOccurrence>& out) {
    const StringTable& strings = context.document.strings();
    const StringTable::Data* d = strings.data();
    if (!d) return;
    std::vector<StringHit> hits;
    // A table that was not scanned has no arena, only full entries, so each value is lower-cased
    // here and looked at in turn.
    if (!d->scanned()) {
        for (qsizetype i = 0; i < d->entries.size(); ++i)
            scan_string(context.wanted, i, d->entries[i].value.toLower().toStdString(), hits);
    } else {
        const size_t count = size_t(d->count);
        // Rounded up, so a partly filled last group has its mark: with 64 entries to a mark, 4097
        // entries need 65 marks and so two pieces.
        const size_t marks = (count + StringTable::Data::kMarkEvery - 1) / StringTable::Data::kMarkEvery;
        // scan_entries indexes these three lists without checks of its own, so their sizes must be
        // settled before any piece starts.
        if (d->gaps.size() < count || d->lengths.size() < count || d->marks.size() < marks) return;
        constexpr size_t kMarksPerPiece = 64;  // 4096 entries
        const size_t pieces = (marks + kMarksPerPiece - 1) / kMarksPerPiece;
        // Each piece writes only to its own list, so the workers need no lock.
        std::vector<std::vector<StringHit>> found(pieces);
        parallel_for(pieces, workers_for(d->arena_size), [&](size_t p) {
            const size_t first = p * kMarksPerPiece;
            // The last piece is clamped to the entry count. Piece 1 starts at mark 64, which is
            // entry 4096, and ends at entry 8192 or at `count` if that is smaller.
            const size_t end = std::min<size_t>(count, (first + kMarksPerPiece) * size_t(StringTable::Data::kMarkEvery));
            scan_entries(*d, context.wanted, first, end, found[p]);
        });
        // Joined by piece number and not by the order in which workers finish, which keeps the
        // hits in table order. The code below keeps the first hit for a name or text, so its
        // result does not depend on timing.
        for (const std::vector<StringHit>& piece : found) hits.insert(hits.end(), piece.begin(), piece.end());
    }
    QSet<QString> seen;
    // One flag for each start and end text: the first string that matches a text becomes its
    // evidence and later ones are passed over.
    std::vector<bool> starts_found(context.wanted.starts().size()), ends_found(context.wanted.ends().size());
    for (const StringHit& hit : hits) {
        if (hit.kind == 0) {
            add_string(context, strings, hit.index, seen, out);
            continue;
        }
        std::vector<bool>& done = hit.kind == 1 ? starts_found : ends_found;
        if (done[size_t(hit.text)]) continue;
        done[size_t(hit.text)] = true;
        const std::string& t = hit.kind == 1 ? context.wanted.starts()[size_t(hit.text)] : context.wanted.ends()[size_t(hit.text)];
        add_text_hit(context, strings, hit.index,
                     (hit.kind == 1 ? QStringLiteral("starts:") : QStringLiteral("ends:")) + QString::fromStdString(t), out);
    }
}

}  // namespace

ApiNames::ApiNames(const QList<CapabilityRule>& rules) {
    for (const CapabilityRule& rule : rules) {
        for (const QStringList& group : rule.all) {
            for (const QString& name : group) {
                const QString lowered = name.toLower();
                // The numbers 7 and 5 are the lengths of the "starts:" and "ends:" marks. A native
                // name ending in "*" is stored nowhere here, so strings are not searched for it;
                // matches() still applies it to names that were collected.
                if (lowered.startsWith(QLatin1String("starts:"))) starts_.push_back(lowered.mid(7).toStdString());
                else if (lowered.startsWith(QLatin1String("ends:"))) ends_.push_back(lowered.mid(5).toStdString());
                else if (is_managed(lowered) && lowered.endsWith(QLatin1Char('*'))) add_managed_prefix(lowered.chopped(1));
                else if (is_managed(lowered)) add_managed(lowered);
                else if (!lowered.endsWith(QLatin1Char('*'))) add_exact(names_, lowered);
            }
        }
    }
    for (const std::string& name : names_) {
        exact_.insert(name);
        if (name.size() < 2 || name.size() >= 64) continue;
        // Bit n stands for a name of n characters. The shift is defined only below 64, which the
        // test above makes sure of.
        lengths_ |= uint64_t(1) << name.size();
        set(first_two_, pair(name[0], name[1]));
        shortest_ = std::min(shortest_, name.size());
        longest_ = std::max(longest_, name.size());
    }
    for (const std::string& t : starts_) {
        // A text of one character has no pair to enter in the filter, and without its pair
        // could_start cannot let a string through for it.
        if (t.size() < 2) continue;
        set(start_two_, pair(t[0], t[1]));
        shortest_ = std::min(shortest_, t.size());
        longest_ = SIZE_MAX;  // a string of any length may start with it
    }
    for (const std::string& t : ends_) {
        // Here the pair is the last two characters: the text "abc" enters "bc".
        if (t.size() < 2) continue;
        set(end_two_, pair(t[t.size() - 2], t[t.size() - 1]));
        shortest_ = std::min(shortest_, t.size());
        longest_ = SIZE_MAX;
    }
}

void ApiNames::add_managed(const QString& lowered) {
    managed_.insert(lowered);
    // "system.io.file::delete" enters the type "system.io.file". left() returns the whole text
    // when there is no "::", since indexOf then gives -1.
    managed_types_.insert(lowered.left(lowered.indexOf(QLatin1String("::"))).toStdString());
}

void ApiNames::add_managed_prefix(const QString& lowered) {
    // Kept in two forms: QString for the member test and std::string for the type test, which then
    // needs no conversion for each type.
    managed_prefixes_.append(lowered);
    managed_prefix_texts_.push_back(lowered.toStdString());
}

bool ApiNames::managed_type_wanted(const std::string& lowered) const {
    if (managed_types_.count(lowered)) return true;
    // A prefix ends in "." (a namespace) or "::" (a type).
    const std::string with_members = lowered + "::";
    // The added "::" lets the prefix "system.io.file::" match the type "system.io.file" but not
    // "system.io.fileinfo". A namespace prefix such as "system.net." matches any type whose name
    // begins with it. A prefix longer than the name compares as unequal.
    for (const std::string& prefix : managed_prefix_texts_)
        if (with_members.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

bool ApiNames::managed_wanted(const QString& lowered) const {
    if (managed_.contains(lowered)) return true;
    // A rule may name a member without parameters, which stands for all its overloads. The part
    // before "(" is therefore looked up when the full key is not found.
    const qsizetype open = lowered.indexOf(QLatin1Char('('));
    if (open > 0 && managed_.contains(lowered.left(open))) return true;
    for (const QString& prefix : managed_prefixes_)
        if (lowered.startsWith(prefix)) return true;
    return false;
}

// Both arguments must be lower case already. The order of tests matters: text patterns are settled
// first, then managed and native names are kept apart, and only after that are wildcards and
// suffixes considered.
bool ApiNames::matches(const QString& pattern, const QString& lowered) {
    if (is_text(pattern)) return pattern == lowered;
    if (is_managed(pattern) != is_managed(lowered)) return false;
    // The star is dropped and the rest taken as a prefix, so "reg*" matches "regopenkeyexw".
    if (pattern.endsWith(QLatin1Char('*'))) return lowered.startsWith(QStringView(pattern).chopped(1));
    // A managed name without parameters matches every parameter list.
    if (is_managed(pattern))
        return lowered == pattern || (!pattern.contains(QLatin1Char('(')) && lowered.startsWith(pattern) &&
                                      lowered.at(pattern.size()) == QLatin1Char('('));
    if (lowered.size() == pattern.size()) return lowered == pattern;
    // Accepts one extra letter, a or w: "createfile" matches "createfilew" but not "createfileex".
    // This is the rule by which add_exact enters names, so the two must change together.
    return lowered.size() == pattern.size() + 1 && lowered.startsWith(pattern) &&
           (lowered.back() == QLatin1Char('a') || lowered.back() == QLatin1Char('w'));
}

const QList<NamedApiSource>& api_sources() {
    // The order counts: strings come last because that source skips names the others have already
    // found.
    static const QList<NamedApiSource> sources = {
        {"imports", from_imports},
        {"delay imports", from_delay_imports},
        {"P/Invoke declarations", from_pinvokes},
        {"member references", from_member_refs},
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
        // Names are added only after a source has finished, so it is never held back by its own
        // finds. The same function imported from two DLLs therefore gives two occurrences.
        for (qsizetype i = before; i < all.size(); ++i) present.insert(all[i].lowered);
    }
    return all;
}

}  // namespace lumen
