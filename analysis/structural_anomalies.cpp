/*
 * Looks through a parsed PE image for oddities in its structure: entry point, sections, header
 * fields, checksum, Rich header, imports, resources and appended data. find_anomalies gathers the
 * document, the indicator table and a few derived values in one Context, then walks the list from
 * checks() in order and runs the checks whose id has a rule in the table. A check reads the
 * Context and hands its findings to an Emit callback, which limits how many are kept per id and
 * counts the rest. Checks do not depend on each other's results, so their order sets only the
 * order of the findings. Several check functions serve more than one id and pick their branch by
 * the id passed in.
 */
#include "analysis/structural_anomalies.h"

#include <QDateTime>
#include <QHash>
#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <tuple>
#include <vector>

#include "core/concurrency/parallel_for.h"
#include "core/format.h"
#include "model/pe_parser.h"
#include "pecoff/checksum.h"

namespace lumen {
namespace {

constexpr uint32_t kUninitializedData = 0x00000080u;
constexpr uint16_t kSubsystemNative = 1;
constexpr uint32_t kTimestamp1995 = 788918400;  // 1995-01-01 00:00:00 UTC
constexpr uint64_t kUnpackingSpace = 64 * 1024;   // virtual bytes with no raw data that look like room to unpack into
constexpr double kHighEntropy = 7.5;             // bits per byte
constexpr qsizetype kMinEntropyBytes = 4096;     // fewer bytes say little about their entropy
// Limits the overlapping section pairs reported and, in check_resources, the resources reported
// under one id.
constexpr int kMaxPairs = 16;

using Emit = std::function<void(AnomalyFinding)>;

// Holds references, so it must not outlive the document and the table; find_anomalies keeps it on
// its stack while the checks run.
struct Context {
    const PEContents& doc;
    const IndicatorTable& table;
    const pecoff::PEFile& pe;
    uint64_t file_size;
    uint32_t entry_point;
    uint32_t optional_header_offset;  // file offset
};

QString hex(uint64_t value) { return hex_address(value); }

// The offset is set only when the section has bytes in the file; with a raw size of 0 the raw
// pointer leads to no data.
IndicatorEvidence section_evidence(const SectionEntry& section) {
    IndicatorEvidence e;
    e.kind = IndicatorEvidence::Kind::section;
    e.name = section.name;
    e.text = QStringLiteral("section %1 (raw %2, %3 bytes)").arg(section.name, hex(section.raw_data_offset)).arg(section.raw_data_size);
    if (section.raw_data_size > 0) e.offset = section.raw_data_offset;
    return e;
}

IndicatorEvidence header_evidence(const QString& field, uint64_t offset) {
    IndicatorEvidence e;
    e.kind = IndicatorEvidence::Kind::header;
    e.name = field;
    e.text = QStringLiteral("%1 at offset %2").arg(field, hex(offset));
    e.offset = offset;
    return e;
}

IndicatorEvidence offset_evidence(const QString& what, uint64_t offset) {
    IndicatorEvidence e;
    e.kind = IndicatorEvidence::Kind::offset;
    e.text = QStringLiteral("%1 at offset %2").arg(what, hex(offset));
    e.offset = offset;
    return e;
}

// The larger of the two sizes, so a section with a virtual size of 0 and 0x200 raw bytes still
// covers 0x200 bytes of memory here. Lookup, overlap and image size checks all use this one
// measure and must agree on it.
uint64_t virtual_extent(const SectionEntry& s) { return std::max(s.virtual_size, s.raw_data_size); }

// The section whose virtual range holds `rva`, or -1.
qsizetype section_holding(const QList<SectionEntry>& sections, uint64_t rva) {
    // The first match in table order wins when sections overlap. The start is compared before the
    // subtraction, which would otherwise wrap. A section at 0x1000 with an extent of 0x500 holds
    // 0x14FF but not 0x1500, and one with no extent holds nothing.
    for (qsizetype i = 0; i < sections.size(); ++i) {
        const SectionEntry& s = sections[i];
        if (rva >= s.virtual_address && rva - s.virtual_address < virtual_extent(s)) return i;
    }
    return -1;
}

// 0x2000 is the DLL flag of the COFF characteristics. In a file without that flag an entry point
// of 0 still counts as one, at RVA 0, so check_entry_point examines it.
bool has_entry_point(const Context& c) {
    // A DLL without an entry point (resources only) is normal.
    return c.entry_point != 0 || !(c.pe.coff_header().characteristics & 0x2000);
}

// ---------------------------------------------------------------------------

void check_entry_point(const Context& c, const Emit& add, const char* id) {
    // An entry point in no section can raise only one of the first two ids, split by
    // SizeOfHeaders; one inside a section can raise either or both of the other two. With headers
    // of 0x400 bytes and the first section at 0x1000, 0x200 lies in the headers and 0x500 outside
    // everything.
    if (!has_entry_point(c)) return;
    const QList<SectionEntry>& sections = c.doc.sections();
    const qsizetype at = section_holding(sections, c.entry_point);
    // AddressOfEntryPoint is 16 bytes into the optional header, in PE32 and PE32+ alike.
    const uint64_t field = c.optional_header_offset + 16;
    const QString ep = hex(c.entry_point);
    const QString which(QLatin1String{id});
    if (which == QLatin1String("entry_outside_sections")) {
        if (at < 0 && c.entry_point >= c.pe.optional_header().size_of_headers)
            add({which, {ep}, {header_evidence(QStringLiteral("AddressOfEntryPoint"), field)}});
    } else if (which == QLatin1String("entry_in_headers")) {
        if (at < 0 && c.entry_point < c.pe.optional_header().size_of_headers)
            add({which, {ep}, {header_evidence(QStringLiteral("AddressOfEntryPoint"), field)}});
    } else if (at >= 0 && which == QLatin1String("entry_not_executable")) {
        if (!sections[at].is_executable())
            add({which, {ep, sections[at].name}, {section_evidence(sections[at])}});
    } else if (at >= 0 && which == QLatin1String("entry_in_last_section")) {
        // Last means the highest virtual address, not the last row of the table; on equal
        // addresses the earlier row stays.
        qsizetype last = 0;
        for (qsizetype i = 1; i < sections.size(); ++i)
            if (sections[i].virtual_address > sections[last].virtual_address) last = i;
        // A lone section is always its own last one, so it must not count.
        if (sections.size() > 1 && at == last)
            add({which, {ep, sections[at].name}, {section_evidence(sections[at])}});
    }
}

void check_writable_executable(const Context& c, const Emit& add) {
    for (const SectionEntry& s : c.doc.sections())
        if (s.is_writable() && s.is_executable())
            add({QStringLiteral("writable_executable"), {s.name}, {section_evidence(s)}});
}

void check_unpacking_space(const Context& c, const Emit& add) {
    for (const SectionEntry& s : c.doc.sections()) {
        // An ordinary .bss has no raw data either, so a section marked as uninitialized data is
        // passed over unless it is also executable. A 0x20000-byte one without the execute flag is
        // silent; with the flag it fires.
        const bool only_uninitialized = (s.characteristics & kUninitializedData) && !s.is_executable();
        if (s.raw_data_size == 0 && s.virtual_size >= kUnpackingSpace && !only_uninitialized)
            add({QStringLiteral("unpacking_space"), {s.name, with_thousands(s.virtual_size)}, {section_evidence(s)}});
    }
}

void check_raw_past_end(const Context& c, const Emit& add) {
    for (const SectionEntry& s : c.doc.sections()) {
        // The end is exclusive: 0x200 bytes at 0x400 end at 0x600, which a file of exactly 0x600
        // bytes still holds. The sum is 64 bits wide, so two large 32-bit header values do not
        // wrap below the file size.
        const uint64_t end = s.raw_data_offset + s.raw_data_size;
        if (s.raw_data_size > 0 && end > c.file_size)
            add({QStringLiteral("raw_past_end"), {s.name, hex(end), hex(c.file_size)}, {section_evidence(s)}});
    }
}

// Sections past this many are not compared pair by pair (n^2 / 2 checks).
constexpr qsizetype kPairwiseSections = 4096;

// Up to `most` pairs (lower index first) of the ranges [begin, end) that
// overlap, found in one sweep by start: a range after another in that order
// overlaps it exactly when it starts before the other ends, so each start
// looks only as far as the first range that starts at or past its end.
void overlapping_pairs(std::vector<std::tuple<uint64_t, uint64_t, qsizetype>> ranges, size_t most,
                       std::set<std::pair<qsizetype, qsizetype>>& pairs) {
    // Tuples sort by start first, which is what lets the inner loop stop early. Callers must leave
    // out empty ranges, since one lying inside another range would be counted as a pair.
    std::sort(ranges.begin(), ranges.end());
    for (size_t k = 0; k < ranges.size() && pairs.size() < most; ++k) {
        // With [0x400, 0xA00), [0x600, 0x800) and [0xA00, 0xC00), the first pairs with the second
        // and stops at the third, whose start is not below 0xA00. The limit is on the size of the
        // set, so pairs from an earlier call count towards it, and a pair found twice takes one
        // place.
        const auto& [begin, end, index] = ranges[k];
        for (size_t m = k + 1; m < ranges.size() && std::get<0>(ranges[m]) < end && pairs.size() < most; ++m)
            pairs.insert(std::minmax(index, std::get<2>(ranges[m])));
    }
}

void check_overlap(const Context& c, const Emit& add) {
    const QList<SectionEntry>& sections = c.doc.sections();
    // Tests one pair in the file and in memory, emits a single finding that names where they
    // overlap, and returns whether it did. Ranges are half open, so sections that merely touch do
    // not overlap, and a side without any size is left out.
    const auto report = [&](const SectionEntry& a, const SectionEntry& b) {
        const bool raw = a.raw_data_size && b.raw_data_size && a.raw_data_offset < b.raw_data_offset + b.raw_data_size &&
                         b.raw_data_offset < a.raw_data_offset + a.raw_data_size;
        const bool virt = virtual_extent(a) && virtual_extent(b) &&
                          a.virtual_address < b.virtual_address + virtual_extent(b) &&
                          b.virtual_address < a.virtual_address + virtual_extent(a);
        if (!raw && !virt) return false;
        add({QStringLiteral("sections_overlap"),
             {a.name, b.name, raw && virt ? QStringLiteral("in the file and in memory")
                                          : raw ? QStringLiteral("in the file") : QStringLiteral("in memory")},
             {section_evidence(a), section_evidence(b)}});
        return true;
    };
    // At the limit of 4096 sections the double loop makes at most 4096 * 4095 / 2 = 8,386,560
    // comparisons; only pairs that report count towards kMaxPairs.
    if (sections.size() <= kPairwiseSections) {
        // The first pairs in section order.
        int pairs = 0;
        for (qsizetype i = 0; i < sections.size() && pairs < kMaxPairs; ++i)
            for (qsizetype j = i + 1; j < sections.size() && pairs < kMaxPairs; ++j)
                if (report(sections[i], sections[j])) ++pairs;
        return;
    }
    // A table this long is swept instead: some kMaxPairs overlapping pairs,
    // in section order.
    std::vector<std::tuple<uint64_t, uint64_t, qsizetype>> raw, virt;
    for (qsizetype i = 0; i < sections.size(); ++i) {
        const SectionEntry& s = sections[i];
        // Empty ranges stay out, as the sweep requires. The index travels along because sorting
        // loses the section order.
        if (s.raw_data_size) raw.emplace_back(s.raw_data_offset, s.raw_data_offset + s.raw_data_size, i);
        if (virtual_extent(s)) virt.emplace_back(s.virtual_address, s.virtual_address + virtual_extent(s), i);
    }
    std::set<std::pair<qsizetype, qsizetype>> pairs;
    overlapping_pairs(std::move(raw), kMaxPairs, pairs);
    overlapping_pairs(std::move(virt), kMaxPairs, pairs);
    int reported = 0;
    // The set is ordered by index, which restores section order. A pair found by only one sweep
    // may overlap in both ways, so report tests it again to choose the wording.
    for (const auto& [i, j] : pairs)
        if (reported < kMaxPairs && report(sections[i], sections[j])) ++reported;
}

// A listed name that ends in "*" matches as a prefix, others must match whole, and case counts. An
// entry ".abc*" accepts ".abc1" but not ".ABC1".
bool name_listed(const QStringList& names, const QString& name) {
    for (const QString& listed : names) {
        if (listed.endsWith(QLatin1Char('*')) ? name.startsWith(QStringView(listed).chopped(1)) : name == listed)
            return true;
    }
    return false;
}

// Read straight from the image bytes: MajorLinkerVersion is byte 2 of the optional header and the
// minor version byte 3. A header cut off by the end of the file gives 0, which neither the GNU
// test (2) nor the Rich test (6 and up) accepts.
uint8_t linker_major(const Context& c) {
    const uint64_t at = uint64_t(c.optional_header_offset) + 2;
    return at < uint64_t(c.doc.image().size()) ? uint8_t(c.doc.image().at(qsizetype(at))) : 0;
}

uint8_t linker_minor(const Context& c) {
    const uint64_t at = uint64_t(c.optional_header_offset) + 3;
    return at < uint64_t(c.doc.image().size()) ? uint8_t(c.doc.image().at(qsizetype(at))) : 0;
}

void check_section_names(const Context& c, const Emit& add, const char* id, bool msvc) {
    // The linker by its marks: the Rich header is Microsoft's linker's; GNU
    // ld writes no Rich header and a linker version of 2.x.
    const bool is_msvc = bool(c.doc.rich());
    const bool is_gnu = !c.doc.rich() && linker_major(c) == 2;
    // A file with neither mark, such as linker version 14 without a Rich header, is judged by
    // neither list.
    if (msvc ? !is_msvc : !is_gnu) return;
    // The accepted names are data in the table's rule for this id, so a new usual name needs no
    // change here.
    const AnomalyRule* rule = c.table.anomaly(QLatin1String(id));
    if (!rule) return;
    // The reason names the first few; a table of 65,535 odd names would make
    // it megabytes of text that every view lays out.
    constexpr qsizetype kNamesListed = 16;
    QStringList odd;
    // Counts the odd names past the listed ones: 20 odd names give 16 spelled out and "and 4
    // more". The whole file makes one finding, not one per section.
    qsizetype unlisted = 0;
    QList<IndicatorEvidence> evidence;
    for (const SectionEntry& s : c.doc.sections()) {
        if (name_listed(rule->names, s.name)) continue;
        if (odd.size() < kNamesListed) odd.append(s.name.isEmpty() ? QStringLiteral("(empty)") : s.name);
        else ++unlisted;
        // The indicator keeps the first kMaxEvidence; the others are not made.
        if (evidence.size() < kMaxEvidence) evidence.append(section_evidence(s));
    }
    if (odd.isEmpty()) return;
    QString names = odd.join(QStringLiteral(", "));
    if (unlisted) names += QStringLiteral(" and %1 more").arg(unlisted);
    add({QLatin1String(id), {names}, evidence});
}

void check_size_of_image(const Context& c, const Emit& add) {
    const pecoff::OptionalHeader& h = c.pe.optional_header();
    // An alignment of 0 would divide by zero below; 1 leaves the end unrounded.
    const uint64_t alignment = h.section_alignment ? h.section_alignment : 1;
    // Starting from the headers gives an image without sections a size too, and covers headers
    // that reach past the sections.
    uint64_t end = h.size_of_headers;
    for (const SectionEntry& s : c.doc.sections()) end = std::max(end, s.virtual_address + virtual_extent(s));
    // Rounds up to the section alignment: an end of 0x5234 with 0x1000 becomes 0x6000, while
    // 0x6000 stays as it is.
    const uint64_t expected = (end + alignment - 1) / alignment * alignment;
    if (h.size_of_image != expected)
        add({QStringLiteral("size_of_image"), {hex(h.size_of_image), hex(expected)},
              {header_evidence(QStringLiteral("SizeOfImage"), c.optional_header_offset + 56)}});
}

void check_size_of_headers(const Context& c, const Emit& add) {
    const pecoff::OptionalHeader& h = c.pe.optional_header();
    // The section table follows the optional header, and a row takes 40 bytes. With the optional
    // header at 0x98, 0xF0 bytes long, and 3 sections, the table ends at 0x98 + 0xF0 + 120 =
    // 0x200.
    const uint64_t table_end = uint64_t(c.optional_header_offset) + c.pe.coff_header().size_of_optional_header +
                               40ull * c.pe.coff_header().number_of_sections;
    // Stays at UINT64_MAX when no section has raw data, which turns the second test below off.
    uint64_t first_raw = UINT64_MAX;
    for (const SectionEntry& s : c.doc.sections())
        if (s.raw_data_size) first_raw = std::min(first_raw, s.raw_data_offset);
    // Only the first reason that holds is given, so the order of the tests is their priority. A
    // FileAlignment of 0 skips the remainder, which would divide by zero.
    QString why;
    if (h.size_of_headers < table_end)
        why = QStringLiteral("it ends before the section table does, at %1").arg(hex(table_end));
    else if (first_raw != UINT64_MAX && h.size_of_headers > first_raw)
        why = QStringLiteral("it reaches into the first section's raw data at %1").arg(hex(first_raw));
    else if (h.file_alignment && h.size_of_headers % h.file_alignment)
        why = QStringLiteral("it is not a multiple of FileAlignment %1").arg(hex(h.file_alignment));
    if (!why.isEmpty())
        add({QStringLiteral("size_of_headers"), {hex(h.size_of_headers), why},
              {header_evidence(QStringLiteral("SizeOfHeaders"), c.optional_header_offset + 60)}});
}

void check_timestamp(const Context& c, const Emit& add, const char* id) {
    const uint32_t stamp = c.pe.coff_header().time_date_stamp;
    const QString which(QLatin1String{id});
    // TimeDateStamp comes 8 bytes after e_lfanew: the 4-byte signature, then the 2-byte machine
    // and section count fields.
    const IndicatorEvidence field =
        header_evidence(QStringLiteral("TimeDateStamp"), uint64_t(c.pe.dos_header().e_lfanew) + 8);
    const QString when = QDateTime::fromSecsSinceEpoch(stamp, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                         QStringLiteral(" UTC");
    if (which == QLatin1String("timestamp_zero")) {
        if (stamp == 0) add({which, {}, {field}});
    } else if (which == QLatin1String("timestamp_future")) {
        // A day of slack (86400 seconds) keeps a build machine whose clock runs somewhat ahead
        // from firing. The unsigned stamp is widened first, so values past 2038 stay positive.
        if (qint64(stamp) > QDateTime::currentSecsSinceEpoch() + 86400) add({which, {when}, {field}});
    } else if (stamp != 0 && stamp < kTimestamp1995) {
        // Reached for timestamp_before_1995. A stamp of 0 is kept out of this branch because
        // timestamp_zero reports it.
        add({which, {when}, {field}});
    }
}

// The image checksum in pieces side by side: each piece's one's complement
// sum (its accumulator's result less its length) added up as the loader's
// routine adds words, then the file's length. Pieces start at even offsets,
// so no word is split between two.
uint32_t parallel_checksum(const QByteArray& image, uint64_t field) {
    const auto* data = reinterpret_cast<const uint8_t*>(image.constData());
    const uint64_t size = uint64_t(image.size());
    // 8 MiB, an even number, as the 16-bit words require. The 4-byte checksum field fits in one
    // piece when it starts no later than 4 bytes before the piece's end.
    constexpr uint64_t kPiece = 8 << 20;
    // A field across two pieces (a hostile e_lfanew) is summed in one go.
    if (field % kPiece > kPiece - 4) return pecoff::compute_checksum(data, size, field);
    // Rounded up, so 20 MiB makes pieces of 8, 8 and 4 MiB.
    const size_t pieces = size_t((size + kPiece - 1) / kPiece);
    std::vector<uint32_t> sums(pieces);
    parallel_for(pieces, workers_for(size), [&](size_t p) {
        const uint64_t begin = p * kPiece, length = std::min(kPiece, size - begin);
        // The accumulator takes the field's position relative to its own piece. A piece that
        // starts after the field gets a position no data reaches, and one that still leaves room
        // to add the field's 4 bytes without wrapping.
        pecoff::ChecksumAccumulator piece(field >= begin ? field - begin : UINT64_MAX - 4);
        piece.update(data + begin, length);
        // A worker writes only the slot of its own piece, so the sums need no lock.
        sums[p] = piece.finish() - uint32_t(length);
    });
    // 64 bits keep the carries until they are folded back into the low 16. One fold may carry
    // again, hence the loop: 0x2FFFE becomes 0xFFFE + 2 = 0x10000, then 0 + 1 = 1.
    uint64_t total = 0;
    for (uint32_t sum : sums) total += sum;
    while (total >> 16) total = (total & 0xFFFF) + (total >> 16);
    // The length goes in once, after the folding; that is why it was taken out of the sums of the
    // pieces.
    return uint32_t(total) + uint32_t(size);
}

void check_checksum(const Context& c, const Emit& add, const char* id) {
    const bool driver = c.pe.optional_header().subsystem == kSubsystemNative;
    const bool is_signed = c.pe.has_certificate_table();
    // Windows verifies the checksum of drivers but not of ordinary programs, where a stale value
    // is common. Other files therefore stop here, before the costly pass over the whole image.
    if (!driver && !is_signed) return;
    const uint32_t stored = c.pe.optional_header().checksum;
    const uint64_t field = c.optional_header_offset + 64;
    const QString which(QLatin1String{id});
    // A signed driver is described as a driver.
    const QString kind = driver ? QStringLiteral("a driver") : QStringLiteral("a signed file");
    if (which == QLatin1String("checksum_missing")) {
        // Only drivers are reported for a checksum of 0; a merely signed file without one is not.
        if (driver && stored == 0) add({which, {}, {header_evidence(QStringLiteral("CheckSum"), field)}});
        return;
    }
    // 0 means the field was never filled in. That is a matter for checksum_missing, not a
    // mismatch, and returning here also saves the sum.
    if (stored == 0) return;
    const uint32_t computed = parallel_checksum(c.doc.image(), field);
    if (computed != stored)
        add({which, {hex(stored), hex(computed), kind}, {header_evidence(QStringLiteral("CheckSum"), field)}});
}

void check_rich(const Context& c, const Emit& add, const char* id) {
    const QString which(QLatin1String{id});
    if (which == QLatin1String("rich_checksum")) {
        // The key that masks the Rich header is itself a checksum over the DOS header and the
        // entries, so it stops matching when those bytes are changed and the key is not.
        if (c.doc.rich() && !c.doc.rich()->checksum_consistent())
            add({which, {hex(c.doc.rich()->key), hex(c.doc.rich()->computed_checksum)},
                  {offset_evidence(QStringLiteral("Rich header"), c.doc.rich()->offset)}});
        return;
    }
    // Microsoft's linkers from 6.0 on write a Rich header; a .NET image's
    // compiler writes its PE file without one.
    if (!c.doc.rich() && !c.doc.clr() && linker_major(c) >= 6)
        add({which, {QStringLiteral("%1.%2").arg(linker_major(c)).arg(linker_minor(c), 2, 10, QLatin1Char('0'))},
              {header_evidence(QStringLiteral("MajorLinkerVersion"), c.optional_header_offset + 2)}});
}

void check_tls(const Context& c, const Emit& add) {
    if (!c.doc.tls() || c.doc.tls()->callbacks.isEmpty()) return;
    QList<IndicatorEvidence> evidence;
    for (uint64_t va : c.doc.tls()->callbacks) {
        // The evidence is capped, but the finding below still gives the full number of callbacks.
        if (evidence.size() >= kMaxEvidence) break;
        IndicatorEvidence e;
        e.kind = IndicatorEvidence::Kind::offset;
        e.text = QStringLiteral("callback %1").arg(hex(va));
        const uint64_t base = c.pe.optional_header().image_base;
        // Callbacks are stored as virtual addresses: 0x140001230 with an image base of 0x140000000
        // is RVA 0x1230. An address below the base would wrap in the subtraction, so it gets no
        // offset.
        if (va >= base) e.offset = c.pe.rva_to_offset(va - base);
        evidence.append(e);
    }
    add({QStringLiteral("tls_callbacks"), {QString::number(c.doc.tls()->callbacks.size())}, evidence});
}

void check_imports(const Context& c, const Emit& add, const char* id) {
    const QList<ImportEntry>& imports = c.doc.imports();
    const QString which(QLatin1String{id});
    if (which == QLatin1String("no_imports")) {
        // Delay imports count as imports here, and a DLL without an entry point may well need
        // none.
        if (imports.isEmpty() && c.doc.data_directories().delay_imports.isEmpty() && has_entry_point(c))
            add({which, {}, {}});
        return;
    }
    const AnomalyRule* rule = c.table.anomaly(which);
    if (!rule || imports.isEmpty()) return;
    QStringList names;
    QList<IndicatorEvidence> evidence;
    bool resolves = false;  // GetProcAddress among them: the rest is looked up by name
    for (const ImportEntry& import : imports) {
        // One import by ordinal, or one name outside the rule's list, is enough to end the check
        // without a finding. The list holds what a loader stub needs, and anything beyond it means
        // ordinary imports.
        if (import.ordinal || !name_listed(rule->names, import.function)) return;
        resolves = resolves || import.function == QLatin1String("GetProcAddress");
        // The reason names a function once even if several DLLs supply it; the evidence keeps an
        // entry per import.
        if (!names.contains(import.function)) names.append(import.function);
        IndicatorEvidence e;
        e.kind = IndicatorEvidence::Kind::import;
        e.dll = import.dll;
        e.name = import.function;
        e.text = import.dll + QLatin1Char('!') + import.function;
        evidence.append(e);
    }
    // Without GetProcAddress a short list of imports is just a small program, so nothing is added.
    if (resolves) add({which, {names.join(QStringLiteral(", "))}, evidence});
}

// The overlay less a certificate table inside it: what was appended.
struct Appended {
    // At most two pieces: what lies before the certificate table and what lies after it.
    QList<QByteArray> parts;
    uint64_t size = 0;
};

Appended appended_data(const Context& c) {
    Appended a;
    const QByteArray& overlay = c.doc.overlay();
    // The overlay is taken as the tail of the file, so its start follows from its length.
    const uint64_t start = c.file_size - uint64_t(overlay.size());
    // Without a certificate table both ends sit at the end of the file, and the whole overlay
    // becomes the first piece.
    uint64_t cert_begin = c.file_size, cert_end = c.file_size;
    if (c.pe.has_certificate_table()) {
        if (const auto dir = c.pe.data_directory(pecoff::DIR_SECURITY)) {
            // The security directory's address is a file offset, not an RVA. Clamping keeps both
            // cuts inside the overlay and in order, even for a table that lies outside it. In a
            // file of 1000 bytes with a 200-byte overlay, a table at 900 of 60 bytes leaves pieces
            // of 100 and 40 bytes.
            cert_begin = std::clamp<uint64_t>(dir->virtual_address, start, c.file_size);
            cert_end = std::clamp<uint64_t>(uint64_t(dir->virtual_address) + dir->size, cert_begin, c.file_size);
        }
    }
    if (cert_begin > start) a.parts.append(overlay.left(qsizetype(cert_begin - start)));
    if (cert_end < c.file_size) a.parts.append(overlay.mid(qsizetype(cert_end - start)));
    for (const QByteArray& part : a.parts) a.size += uint64_t(part.size());
    return a;
}

void check_overlay(const Context& c, const Emit& add, const char* id) {
    const Appended appended = appended_data(c);
    // Past this point there is at least one piece, which the max_element call below relies on
    // before it dereferences the result.
    if (appended.size == 0) return;
    const uint64_t offset = c.file_size - uint64_t(c.doc.overlay().size());
    // The overlay begins where the image ends, so this offset is also the image's size in the
    // file.
    const uint64_t image_end = offset;
    const QString which(QLatin1String{id});
    if (which == QLatin1String("overlay_larger_than_image")) {
        if (appended.size > image_end)
            add({which, {with_thousands(appended.size), with_thousands(image_end)},
                  {offset_evidence(QStringLiteral("overlay"), offset)}});
        return;
    }
    if (appended.size < uint64_t(kMinEntropyBytes)) return;
    const QByteArray& largest = *std::max_element(appended.parts.begin(), appended.parts.end(),
                                                  [](const QByteArray& x, const QByteArray& y) { return x.size() < y.size(); });
    const double entropy = sampled_entropy(largest.constData(), largest.size());
    if (entropy >= kHighEntropy)
        add({which, {fixed_decimals(entropy, 2)}, {offset_evidence(QStringLiteral("overlay"), offset)}});
}

QString resource_name(const ResourceEntry& r) {
    return QStringLiteral("%1 #%2").arg(r.type_name()).arg(r.resource_id);
}

IndicatorEvidence resource_evidence(const Context& c, const ResourceEntry& r) {
    IndicatorEvidence e;
    e.kind = IndicatorEvidence::Kind::resource;
    e.name = resource_name(r);
    // The entry's offset is treated as an RVA and has to be mapped to a place in the file.
    e.offset = c.pe.rva_to_offset(r.offset);
    e.text = QStringLiteral("resource %1, %2 bytes").arg(e.name).arg(r.size);
    return e;
}

bool is_pe_image(const QByteArray& data) {
    // 0x40 bytes is the whole DOS header, so the four bytes of e_lfanew at 0x3C can be read after
    // this test.
    if (data.size() < 0x40 || data[0] != 'M' || data[1] != 'Z') return false;
    // Little endian. The casts to uint8_t come first because a signed char of 0x80 or more would
    // extend its sign over the higher bytes.
    const uint32_t lfanew = uint32_t(uint8_t(data[0x3C])) | uint32_t(uint8_t(data[0x3D])) << 8 |
                            uint32_t(uint8_t(data[0x3E])) << 16 | uint32_t(uint8_t(data[0x3F])) << 24;
    // The sum is made in 64 bits: in 32, an e_lfanew of 0xFFFFFFFF plus 4 would wrap to 3 and
    // pass. The literal needs its explicit length because it contains null bytes.
    return uint64_t(lfanew) + 4 <= uint64_t(data.size()) && data.mid(qsizetype(lfanew), 4) == QByteArray("PE\0\0", 4);
}

void check_resources(const Context& c, const Emit& add, const char* id) {
    const QString which(QLatin1String{id});
    int found = 0;
    for (const ResourceEntry& r : c.doc.resources()) {
        // Ends the scan itself, so further matching resources are not even counted.
        if (found >= kMaxPairs) break;
        // Large means strictly more than half the file: of 1000 bytes, 501 fires and 500 does not.
        const bool fires = which == QLatin1String("resource_large") ? r.size > c.file_size / 2 : is_pe_image(r.data);
        if (!fires) continue;
        ++found;
        add({which, {resource_name(r), with_thousands(r.size)}, {resource_evidence(c, r)}});
    }
}

void check_certificate_last(const Context& c, const Emit& add) {
    if (!c.pe.has_certificate_table()) return;
    const auto dir = c.pe.data_directory(pecoff::DIR_SECURITY);
    if (!dir) return;
    // This directory holds a file offset, so its end compares directly with the file size. An end
    // at 0x5000 is silent in a file of 0x5007 bytes and fires at 0x5008.
    const uint64_t end = uint64_t(dir->virtual_address) + dir->size;
    // Entries are padded to 8 bytes; padding after the last is no data.
    if (end < c.file_size && (c.file_size - end) >= 8)
        add({QStringLiteral("certificate_not_last"), {hex(end), with_thousands(c.file_size - end)},
              {offset_evidence(QStringLiteral("certificate table end"), end)}});
}

void check_loader_notes(const Context& c, const Emit& add) {
    const QStringList& notes = c.doc.notes();
    if (notes.isEmpty()) return;
    QList<IndicatorEvidence> evidence;
    for (const QString& note : notes) {
        if (evidence.size() >= kMaxEvidence) break;
        IndicatorEvidence e;
        e.kind = IndicatorEvidence::Kind::note;
        e.text = note;
        evidence.append(e);
    }
    // One finding for all notes, with their full number even where the evidence was cut short.
    add({QStringLiteral("loader_notes"), {QString::number(notes.size())}, evidence});
}

// The id is both the key of the table's rule and the id of the finding, so the two must be spelled
// alike. It is kept as a bare pointer and has to be a string literal.
struct Check {
    const char* id;
    std::function<void(const Context&, const Emit&)> run;
};

const QList<Check>& checks() {
    // Built once, on the first call, and shared afterwards; the order here is the order of
    // findings and of anomaly_check_ids.
    static const QList<Check> all = [] {
        QList<Check> list;
        // Binds a function shared by several ids to one of them, capturing by value because the
        // wrapper outlives this builder. Except in check_entry_point, the last branch of these
        // functions takes whatever id the earlier ones do not, so a misspelled id would run that
        // branch instead of doing nothing.
        auto with_id = [&list](const char* id, void (*f)(const Context&, const Emit&, const char*)) {
            list.append({id, [f, id](const Context& c, const Emit& e) { f(c, e, id); }});
        };
        with_id("entry_outside_sections", check_entry_point);
        with_id("entry_in_headers", check_entry_point);
        with_id("entry_not_executable", check_entry_point);
        with_id("entry_in_last_section", check_entry_point);
        list.append({"writable_executable", check_writable_executable});
        list.append({"unpacking_space", check_unpacking_space});
        list.append({"raw_past_end", check_raw_past_end});
        list.append({"sections_overlap", check_overlap});
        list.append({"section_names_msvc", [](const Context& c, const Emit& e) { check_section_names(c, e, "section_names_msvc", true); }});
        list.append({"section_names_gnu", [](const Context& c, const Emit& e) { check_section_names(c, e, "section_names_gnu", false); }});
        list.append({"size_of_image", check_size_of_image});
        list.append({"size_of_headers", check_size_of_headers});
        with_id("timestamp_zero", check_timestamp);
        with_id("timestamp_future", check_timestamp);
        with_id("timestamp_before_1995", check_timestamp);
        with_id("checksum_mismatch", check_checksum);
        with_id("checksum_missing", check_checksum);
        with_id("rich_checksum", check_rich);
        with_id("rich_absent", check_rich);
        list.append({"tls_callbacks", check_tls});
        with_id("no_imports", check_imports);
        with_id("loader_imports_only", check_imports);
        with_id("overlay_larger_than_image", check_overlay);
        with_id("overlay_high_entropy", check_overlay);
        with_id("resource_large", check_resources);
        with_id("resource_is_pe", check_resources);
        list.append({"certificate_not_last", check_certificate_last});
        list.append({"loader_notes", check_loader_notes});
        return list;
    }();
    return all;
}

}  // namespace

// Shannon entropy of the bytes, from 0 (one value repeated) to 8 bits (all 256 values equally
// common). Up to 1 MiB is counted whole; longer data is sampled in 16 pieces of 64 KiB, so the
// cost stays bounded.
double sampled_entropy(const char* data, qsizetype size) {
    constexpr qsizetype kWhole = 1 << 20, kPiece = 64 << 10, kPieces = 16;
    uint64_t counts[256] = {};
    uint64_t total = 0;
    auto count = [&](qsizetype from, qsizetype length) {
        // The cast keeps bytes of 0x80 and up from becoming negative indexes where char is signed.
        for (qsizetype i = from; i < from + length; ++i) ++counts[uint8_t(data[i])];
        total += uint64_t(length);
    };
    if (size <= kWhole) {
        count(0, size);
    } else {
        // Spreads the pieces from the first byte to the end. For 16 MiB the step is 1,114,112, and
        // the last piece starts at 16,711,680 and ends exactly at 16,777,216. Any size above 1 MiB
        // gives a step of at least 64 KiB, so pieces never overlap.
        const qsizetype step = (size - kPiece) / (kPieces - 1);
        for (qsizetype k = 0; k < kPieces; ++k) count(k * step, kPiece);
    }
    if (total == 0) return 0.0;
    double entropy = 0.0;
    for (uint64_t n : counts) {
        // A value that does not occur adds nothing, while log2(0) would turn the sum into NaN.
        if (!n) continue;
        const double p = double(n) / double(total);
        entropy -= p * std::log2(p);
    }
    return entropy;
}

// Lists the ids of all checks in run order, whether or not a table has rules for them.
QStringList anomaly_check_ids() {
    QStringList ids;
    for (const Check& check : checks()) ids.append(QLatin1String(check.id));
    return ids;
}

QList<AnomalyFinding> find_anomalies(const PEContents& document, const IndicatorTable& table) {
    const pecoff::PEFile& pe = document.pe();
    // The optional header starts 24 bytes after e_lfanew, past the 4-byte signature and the
    // 20-byte COFF header: 0x80 gives 0x98. The checks add their field offsets to this.
    const Context context{document,
                          table,
                          pe,
                          uint64_t(document.image().size()),
                          pe.optional_header().address_of_entry_point,
                          uint32_t(pe.dos_header().e_lfanew + 24)};
    QList<AnomalyFinding> found;
    QHash<QString, std::pair<qsizetype, qsizetype>> kept;  // id: findings kept, index of the last
    // Past kMaxEvidence findings of one id, a further one is dropped and only raises more_like_it
    // on the last one kept. That one is remembered by index, since appending may move the list's
    // elements.
    const Emit add = [&found, &kept](AnomalyFinding finding) {
        auto& [count, last] = kept[finding.id];
        if (count >= kMaxEvidence) {
            ++found[last].more_like_it;
            return;
        }
        ++count;
        last = found.size();
        found.append(std::move(finding));
    };
    // A check without a rule in the table is not run at all, so it costs nothing.
    for (const Check& check : checks())
        if (table.anomaly(QLatin1String(check.id))) check.run(context, add);
    return found;
}

}  // namespace lumen
