/*
 * Answers queries on a finished code analysis: which function holds an address, what refers to it
 * and what it is called. The lookups are binary searches over the vectors of one shared, constant
 * Data, so whoever fills it must have sorted them; nothing here checks the order. annotation()
 * chains the lookups: references_from() yields an instruction's targets and name_of() turns each
 * into text. The free functions turn enum values and strings into text for display.
 */
#include "code/code_analysis.h"

#include <algorithm>

#include "code/analysis_data.h"

namespace lumen::code {

namespace {

// Characters of a string shown in a name: a listing line stays readable.
constexpr int kStringNameCharacters = 80;

// Works on any element with an `rva` field. The search lands on the first of equal addresses, so
// that one wins; null means no exact match. The pointer leads into the vector and lasts only as
// long as its storage.
template <class T>
const T* find_at(const std::vector<T>& sorted, uint32_t rva) {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), rva,
                                     [](const T& item, uint32_t value) { return item.rva < value; });
    return it != sorted.end() && it->rva == rva ? &*it : nullptr;
}

}  // namespace

QString origin_text(FunctionOrigin origin) {
    switch (origin) {
    case FunctionOrigin::entry_point: return QStringLiteral("entry point");
    case FunctionOrigin::export_: return QStringLiteral("export");
    case FunctionOrigin::tls_callback: return QStringLiteral("TLS callback");
    case FunctionOrigin::exception_directory: return QStringLiteral("exception directory");
    case FunctionOrigin::guard_cf: return QStringLiteral("guard CF table");
    case FunctionOrigin::coff_symbol: return QStringLiteral("COFF symbol");
    case FunctionOrigin::call_target: return QStringLiteral("call target");
    case FunctionOrigin::code_pointer: return QStringLiteral("code pointer");
    case FunctionOrigin::import_thunk: return QStringLiteral("import thunk");
    }
    // Reached only by a value outside the enumerators above, which gives an empty text.
    return {};
}

// The keys are string literals, so callers may keep the pointer and must not free it.
const char* origin_key(FunctionOrigin origin) {
    switch (origin) {
    case FunctionOrigin::entry_point: return "entry_point";
    case FunctionOrigin::export_: return "export";
    case FunctionOrigin::tls_callback: return "tls_callback";
    case FunctionOrigin::exception_directory: return "exception_directory";
    case FunctionOrigin::guard_cf: return "guard_cf";
    case FunctionOrigin::coff_symbol: return "coff_symbol";
    case FunctionOrigin::call_target: return "call_target";
    case FunctionOrigin::code_pointer: return "code_pointer";
    case FunctionOrigin::import_thunk: return "import_thunk";
    }
    return "";
}

QString reference_kind_text(ReferenceKind kind) {
    switch (kind) {
    case ReferenceKind::call: return QStringLiteral("call");
    case ReferenceKind::jump: return QStringLiteral("jump");
    case ReferenceKind::conditional_jump: return QStringLiteral("conditional jump");
    case ReferenceKind::read: return QStringLiteral("read");
    case ReferenceKind::write: return QStringLiteral("write");
    case ReferenceKind::address_taken: return QStringLiteral("address taken");
    }
    return {};
}

// `most` counts UTF-16 units of the source, not of the result: 80 newlines with `most` 80 come out
// as 160 characters plus the quotes.
QString quoted_string(const QString& value, int most) {
    QString out = QStringLiteral("\"");
    const int shown = int(std::min<qsizetype>(value.size(), most));
    for (int i = 0; i < shown; ++i) {
        const QChar c = value.at(i);
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '"': out += QStringLiteral("\\\""); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        default:
            // Other control characters become two padded hex digits, so 0x01 is written as \x01.
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    // The mark goes inside the closing quote: abcdef with `most` 3 gives "abc...".
    if (value.size() > shown) out += QStringLiteral("...");
    out += QLatin1Char('"');
    return out;
}

// `data` must not be null, as the methods dereference it without a test.
CodeAnalysis::CodeAnalysis(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

const std::vector<Function>& CodeAnalysis::functions() const { return data_->functions; }

const Function* CodeAnalysis::function_containing(uint32_t rva) const {
    const auto& functions = data_->functions;
    // Functions start in order; the one starting last at or before `rva`
    // whose range holds it. Ranges may nest, so look further back a little.
    auto it = std::upper_bound(functions.begin(), functions.end(), rva,
                               [](uint32_t value, const Function& f) { return value < f.start; });
    // The nearest start wins, so the inner of two nested ranges is found first. With functions at
    // 0x1000-0x1100 and 0x1020-0x1030, 0x1050 fails the second (`end` is exclusive) and yields the
    // first. The limit of 64 steps bounds the cost for addresses in gaps; a holder further back is
    // not found.
    for (int steps = 0; it != functions.begin() && steps < 64; ++steps) {
        --it;
        if (rva < it->end) return &*it;
    }
    return nullptr;
}

// Matches the start alone: an address further inside a function gives null.
const Function* CodeAnalysis::function_at(uint32_t rva) const {
    const auto& functions = data_->functions;
    const auto it = std::lower_bound(functions.begin(), functions.end(), rva,
                                     [](const Function& f, uint32_t value) { return f.start < value; });
    return it != functions.end() && it->start == rva ? &*it : nullptr;
}

std::vector<Reference> CodeAnalysis::references_to(uint32_t rva) const {
    const auto& refs = data_->references;
    auto first = std::lower_bound(refs.begin(), refs.end(), rva,
                                  [](const Reference& r, uint32_t value) { return r.to < value; });
    auto last = std::upper_bound(first, refs.end(), rva,
                                 [](uint32_t value, const Reference& r) { return value < r.to; });
    return {first, last};
}

// `by_from` holds indices into `references`, which is itself ordered by target, so the comparison
// looks each index up. The copies come out in operand order.
std::vector<Reference> CodeAnalysis::references_from(uint32_t rva) const {
    const auto& refs = data_->references;
    const auto& order = data_->by_from;
    auto first = std::lower_bound(order.begin(), order.end(), rva,
                                  [&](uint32_t index, uint32_t value) { return refs[index].from < value; });
    std::vector<Reference> out;
    for (auto it = first; it != order.end() && refs[*it].from == rva; ++it) out.push_back(refs[*it]);
    return out;
}

const std::vector<Reference>& CodeAnalysis::references() const { return data_->references; }

// The order of the tests decides when several names share an address: an exported function goes by
// its export name. Sections match only at their first byte, not throughout.
TargetName CodeAnalysis::name_of(uint32_t rva) const {
    if (const NamedAddress* slot = find_at(data_->import_slots, rva)) return {TargetKind::import_slot, slot->name};
    if (const NamedAddress* symbol = find_at(data_->exports, rva)) return {TargetKind::export_, symbol->name};
    if (const Function* function = function_at(rva)) return {TargetKind::function, function->name};
    // Asks for 81 characters though 80 are shown: the extra one lets quoted_string() see that the
    // text goes on and mark the cut.
    if (const StringStart* string = find_at(data_->strings, rva))
        return {TargetKind::string,
                quoted_string(data_->string_table.at(string->row, kStringNameCharacters + 1).value,
                              kStringNameCharacters)};
    if (const NamedAddress* section = find_at(data_->sections, rva)) return {TargetKind::section, section->name};
    return {};
}

QString CodeAnalysis::annotation(uint32_t instruction_rva) const {
    QStringList parts;
    for (const Reference& reference : references_from(instruction_rva)) {
        const TargetName name = name_of(reference.to);
        // Targets without a name are skipped, and a name shared by two operands is listed once.
        if (name.kind != TargetKind::none && !parts.contains(name.text)) parts.append(name.text);
    }
    return parts.join(QStringLiteral(", "));
}

CodeAnalysis::Footprint CodeAnalysis::footprint() const {
    const Data& d = *data_;
    Footprint out;
    // Capacities are counted, not sizes, since spare room takes memory too. `operand_places` needs
    // no factor, its elements being single bytes.
    out.reference_bytes = d.references.capacity() * sizeof(Reference) + d.operand_places.capacity() +
                          d.by_from.capacity() * sizeof(uint32_t);
    // An estimate: two bytes per UTF-16 unit plus a flat 24, so a capacity of 10 counts as 44.
    auto text = [](const QString& s) { return uint64_t(s.capacity()) * 2 + 24; };
    out.other_bytes = d.functions.capacity() * sizeof(Function) + d.strings.capacity() * sizeof(StringStart);
    for (const Function& f : d.functions) out.other_bytes += text(f.name);
    for (const auto* names : {&d.import_slots, &d.exports, &d.sections}) {
        out.other_bytes += names->capacity() * sizeof(NamedAddress);
        for (const NamedAddress& n : *names) out.other_bytes += text(n.name);
    }
    return out;
}

// Indexed by the numeric value of FunctionOrigin.
std::vector<uint32_t> CodeAnalysis::counts_by_origin() const { return data_->counts_by_origin; }
uint64_t CodeAnalysis::instruction_count() const { return data_->instruction_count; }
const QStringList& CodeAnalysis::notes() const { return data_->notes; }

}  // namespace lumen::code
