#include "wrappers/wrappers.h"

#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/concurrency/parallel_for.h"
#include "core/format.h"
#include "model/pe_parser.h"
#include "wrappers/embedded_formats.h"
#include "wrappers/nsis_installer.h"
#include "wrappers/runtime_wrappers.h"
#include "wrappers/wrapper_signatures.h"

namespace lumen {

namespace {

using embedded::Format;

// At most this many candidates are looked at, and at most this many of the
// formats whose end is found by reading them through (gzip, xz, RAR), so
// that a file full of magic numbers costs bounded work.
constexpr size_t kMostCandidates = 1u << 20;
constexpr unsigned kMostReadThrough = 256;
constexpr qsizetype kMostItems = 4096;
constexpr qsizetype kMostContainers = 1024;

struct Container {
    QString location;
    uint64_t offset = 0;
    uint64_t size = 0;
    int specificity = 0;  // a resource is inside its section, a section inside the file
};

// The distinct byte ranges that can hold embedded files: resources, then
// sections, then the overlay. A range described again (section headers over
// the same bytes) is one container, named after its first description; at
// most kMostContainers are kept, so that the scan's work stays bounded.
QList<Container> containers_of(const PEContents& document, QStringList& notes) {
    QList<Container> containers;
    QSet<std::pair<uint64_t, uint64_t>> seen;
    qsizetype dropped = 0;
    auto add = [&](QString location, uint64_t offset, uint64_t size, int specificity) {
        if (!seen.contains({offset, size})) {
            if (containers.size() >= kMostContainers) {
                ++dropped;
                return;
            }
            seen.insert({offset, size});
            containers.append({std::move(location), offset, size, specificity});
        }
    };
    const QByteArray& image = document.image();
    const char* begin = image.constData();
    const uint64_t file_size = uint64_t(image.size());
    for (const ResourceEntry& resource : document.resources()) {
        // Resource data is a slice of the image: its place in it is its file offset.
        const char* data = resource.data.constData();
        if (resource.data.isEmpty() || data < begin || data >= begin + image.size()) continue;
        add(QStringLiteral("resource %1 ID %2").arg(resource.type_name()).arg(resource.resource_id),
            uint64_t(data - begin), uint64_t(resource.data.size()), 2);
    }
    for (const SectionEntry& section : document.sections()) {
        if (section.raw_data_offset >= file_size || section.raw_data_size == 0) continue;
        add(QStringLiteral("section %1").arg(section.name), section.raw_data_offset,
            std::min(section.raw_data_size, file_size - section.raw_data_offset), 1);
    }
    if (!document.overlay().isEmpty()) {
        const uint64_t size = uint64_t(document.overlay().size());
        add(QStringLiteral("overlay"), file_size - size, size, 0);
    }
    if (dropped)
        notes.append(QStringLiteral("Embedded files: %1 more byte ranges (resources, sections) were not searched; "
                                    "the first %2 were")
                         .arg(dropped)
                         .arg(kMostContainers));
    return containers;
}

// The most specific container holding `offset`, or nullptr.
const Container* container_at(const QList<Container>& containers, uint64_t offset) {
    const Container* best = nullptr;
    for (const Container& c : containers) {
        if (offset < c.offset || offset - c.offset >= c.size) continue;
        if (!best || c.specificity > best->specificity) best = &c;
    }
    return best;
}

// Markers, not files, found by the same scan: Go's build information
// header and the signature the .NET host searches its own file for to find
// a single-file bundle; their bytes come from the signature table.
struct Marker {
    QByteArray go = wrapper_signatures().bytes("go_buildinfo");
    QByteArray dotnet_bundle = wrapper_signatures().bytes("dotnet_bundle");
};

const Marker& markers() {
    static const Marker m;
    return m;
}

bool starts_with(const uint8_t* p, uint64_t left, const QByteArray& marker) {
    return !marker.isEmpty() && left >= uint64_t(marker.size()) && std::memcmp(p, marker.constData(), size_t(marker.size())) == 0;
}

bool marker_at(const uint8_t* p, uint64_t left) {
    return starts_with(p, left, markers().go) || starts_with(p, left, markers().dotnet_bundle);
}

// The magic numbers of the carved formats belong to their validators
// (embedded_formats.cpp); a candidate is a file or a marker.
bool magic_at(const uint8_t* p, uint64_t left) {
    auto is = [&](const char* magic, size_t n) { return left >= n && std::memcmp(p, magic, n) == 0; };
    switch (p[0]) {
        case 'M': if (is("MZ", 2) || is("MSCF\0\0\0\0", 8)) return true; break;
        case '7': if (is("7z\xBC\xAF\x27\x1C", 6)) return true; break;
        case 'R': if (is("Rar!\x1A\x07", 6)) return true; break;
        case 0x1F: if (is("\x1F\x8B\x08", 3)) return true; break;
        case 0xFD: if (is("\xFD" "7zXZ\0", 6)) return true; break;
        case 0xD0: if (is("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) return true; break;
        default: break;
    }
    return marker_at(p, left);
}

// The first two bytes of every magic and marker magic_at() knows.
constexpr size_t kMostPairs = 9;
const std::vector<std::array<uint8_t, 2>>& magic_pairs() {
    static const std::vector<std::array<uint8_t, 2>> pairs = [] {
        std::vector<std::array<uint8_t, 2>> all = {{'M', 'Z'}, {'M', 'S'}, {'7', 'z'}, {'R', 'a'},
                                                   {0x1F, 0x8B}, {0xFD, '7'}, {0xD0, 0xCF}};
        for (const QByteArray* marker : {&markers().go, &markers().dotnet_bundle})
            if (marker->size() >= 2) all.push_back({uint8_t(marker->at(0)), uint8_t(marker->at(1))});
        return all;  // at most kMostPairs: seven formats and two markers
    }();
    return pairs;
}

bool pair_at(const uint8_t* p) {
    for (const auto& pair : magic_pairs())
        if (p[0] == pair[0] && p[1] == pair[1]) return true;
    return false;
}

// Offsets in [begin, end) where a magic starts, appended to `out` (at most
// kMostCandidates). Sixteen positions at a time are tested for every first
// pair of bytes at once; only those that match are looked at further.
void scan_chunk(const uint8_t* bytes, uint64_t size, uint64_t begin, uint64_t end, std::vector<uint64_t>& out) {
    auto consider = [&](uint64_t at) {
        if (magic_at(bytes + at, size - at)) out.push_back(at);
        return out.size() < kMostCandidates;
    };
    uint64_t at = begin;
#if defined(__SSE2__)
    const auto& pairs = magic_pairs();
    __m128i first[kMostPairs], second[kMostPairs];
    for (size_t i = 0; i < pairs.size(); ++i) {
        first[i] = _mm_set1_epi8(char(pairs[i][0]));
        second[i] = _mm_set1_epi8(char(pairs[i][1]));
    }
    for (; at + 16 <= end && at + 17 <= size; at += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + 1));
        __m128i hit = _mm_setzero_si128();
        for (size_t i = 0; i < pairs.size(); ++i)
            hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(a, first[i]), _mm_cmpeq_epi8(b, second[i])));
        for (unsigned mask = unsigned(_mm_movemask_epi8(hit)); mask; mask &= mask - 1) {
            if (!consider(at + unsigned(__builtin_ctz(mask)))) return;
        }
    }
#endif
    for (; at < end; ++at) {
        if (at + 1 < size && pair_at(bytes + at) && !consider(at)) return;
    }
}

// Offsets past the file's own headers where some format's magic starts: one
// pass over the image, in chunks on all cores.
std::vector<uint64_t> candidates_in(const QByteArray& image, uint64_t from, bool& cut) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(image.constData());
    const uint64_t size = uint64_t(image.size());
    constexpr uint64_t kChunk = 4u << 20;
    const size_t chunks = size > from ? size_t((size - from + kChunk - 1) / kChunk) : 0;
    std::vector<std::vector<uint64_t>> found(chunks);
    parallel_for(chunks, workers_for(size), [&](size_t i) {
        const uint64_t begin = from + i * kChunk;
        scan_chunk(bytes, size, begin, std::min(size, begin + kChunk), found[i]);
    });
    std::vector<uint64_t> all;
    for (auto& part : found) {
        all.insert(all.end(), part.begin(), part.end());
        if (all.size() >= kMostCandidates) {
            all.resize(kMostCandidates);
            cut = true;
            break;
        }
    }
    return all;
}

QList<CarvedItem> carve(const PEContents& document, const QList<Container>& containers,
                        const std::vector<uint64_t>& candidates, QStringList& notes) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(document.image().constData());

    QList<CarvedItem> items;
    // ZIP archives are found from their end, once per container.
    for (const Container& c : containers) {
        const auto zip = embedded::zip_ending_in(bytes + c.offset, c.size, c.offset);
        if (!zip) continue;
        items.append({QStringLiteral("ZIP"), c.location, c.offset + zip->start, zip->end - zip->start, true, 0,
                      QStringLiteral("%1 entries; offsets count from the %2")
                          .arg(zip->entries)
                          .arg(zip->offsets_from_file_start ? QStringLiteral("start of the file")
                                                            : QStringLiteral("start of the archive")),
                      zip->offsets_from_file_start ? 0 : c.offset + zip->start});
    }
    unsigned read_throughs = 0, skipped = 0;
    for (uint64_t offset : candidates) {
        if (marker_at(bytes + offset, document.image().size() - offset)) continue;
        if (items.size() >= kMostItems) {
            notes.append(QStringLiteral("Embedded files: only the first %1 were listed").arg(kMostItems));
            break;
        }
        const Container* c = container_at(containers, offset);
        if (!c) continue;
        // Inside an item already carved: one level deep, and not again at its own start.
        const CarvedItem* outer = nullptr;
        for (const CarvedItem& item : items) {
            if (offset >= item.offset && offset - item.offset < item.size) outer = &item;
        }
        if (outer && (outer->offset == offset || outer->depth > 0)) continue;
        const uint8_t first = bytes[offset];
        const bool costly = first == 0x1F || first == 0xFD || first == 'R';
        if (costly && read_throughs >= kMostReadThrough) {
            ++skipped;
            continue;
        }
        const uint64_t end = outer ? outer->offset + outer->size : c->offset + c->size;
        const auto found = embedded::identify_at(bytes + offset, end - offset);
        if (costly) ++read_throughs;
        if (!found) continue;
        CarvedItem item{QString::fromLatin1(embedded::format_name(found->format)),
                        outer ? QStringLiteral("%1 at %2").arg(outer->type, hex_address(outer->offset)) : c->location,
                        offset, found->size, found->size_known, outer ? 1 : 0, QString::fromStdString(found->detail),
                        offset};
        items.append(item);
    }
    if (skipped)
        notes.append(QStringLiteral("Embedded files: %1 gzip, xz or RAR signatures past the first %2 were not read through")
                         .arg(skipped)
                         .arg(kMostReadThrough));
    std::sort(items.begin(), items.end(), [](const CarvedItem& a, const CarvedItem& b) { return a.offset < b.offset; });
    return items;
}

// NSIS: the first header (flags, 0xDEADBEEF, "NullsoftInst", header and
// archive lengths) at a 512-byte boundary of the overlay; its compression
// and whether it is solid as read_nsis() tells them from the data after it.
void find_nsis(const PEContents& document, QList<WrapperFinding>& out) {
    const QByteArray& image = document.image();
    const uint64_t base = uint64_t(image.size() - document.overlay().size());
    if (document.overlay().isEmpty()) return;
    const std::optional<uint64_t> at = nsis_first_header(image, base);
    if (!at) return;
    const NsisInstaller installer = read_nsis(image, *at, false, false);
    const uint64_t held = uint64_t(image.size()) - *at;
    QStringList flag_names;
    if (installer.flags & 1) flag_names.append(QStringLiteral("uninstaller"));
    if (installer.flags & 2) flag_names.append(QStringLiteral("silent"));
    if (installer.flags & 4) flag_names.append(QStringLiteral("no CRC"));
    if (installer.flags & 8) flag_names.append(QStringLiteral("forced CRC"));
    out.append({QStringLiteral("NSIS installer"), QStringLiteral("overlay"), *at,
                QStringLiteral("%1, %2; header %3 bytes, data %4 bytes%5")
                    .arg(QLatin1String(nsis::compression_name(installer.compression)),
                         installer.solid ? QStringLiteral("solid") : QStringLiteral("not solid"))
                    .arg(installer.header_size)
                    .arg(installer.data_size)
                    .arg(installer.data_size > held ? QStringLiteral(" (the overlay holds %1)").arg(held) : QString()) +
                    (flag_names.isEmpty() ? QString() : QStringLiteral("; flags: ") + flag_names.join(QStringLiteral(", ")))});
}

// Go (1.18 and later) writes "\xff Go buildinf:" at a 16-byte boundary of a
// data section, then the pointer size, flags (bit 1: inline strings) and, at
// offset 32, the Go version and the module information as length-prefixed
// strings; the module path is its "path" line.
void find_go(const PEContents& document, const std::vector<uint64_t>& candidates, QList<WrapperFinding>& out) {
    const QByteArray& image = document.image();
    const auto* p = reinterpret_cast<const uint8_t*>(image.constData());
    for (uint64_t at : candidates) {
        if (!starts_with(p + at, uint64_t(image.size()) - at, markers().go)) continue;
        const SectionEntry* holder = nullptr;
        for (const SectionEntry& section : document.sections()) {
            if (at >= section.raw_data_offset && at - section.raw_data_offset < section.raw_data_size) holder = &section;
        }
        if (!holder || (at - holder->raw_data_offset) % 16) continue;
        const uint64_t end = std::min(holder->raw_data_offset + holder->raw_data_size, uint64_t(image.size()));
        if (at + 32 > end) continue;
        const QString location = QStringLiteral("section %1").arg(holder->name);
        if (!(p[at + 15] & 2)) {
            out.append({QStringLiteral("Go build information"), location, at, QStringLiteral("pre-1.18 form (pointers); not read")});
            return;
        }
        uint64_t cursor = at + 32;
        auto next_string = [&]() -> std::optional<QByteArray> {
            uint64_t length = 0;
            for (int shift = 0; shift < 35 && cursor < end; shift += 7) {
                const uint8_t b = p[cursor++];
                length |= uint64_t(b & 0x7F) << shift;
                if (!(b & 0x80)) {
                    if (length > end - cursor) return std::nullopt;
                    const QByteArray text(image.constData() + cursor, qsizetype(length));
                    cursor += length;
                    return text;
                }
            }
            return std::nullopt;
        };
        const auto version = next_string();
        const auto modules = next_string();
        QString module_path;
        if (modules) {
            for (const QByteArray& line : modules->split('\n')) {
                if (line.startsWith("path\t")) module_path = QString::fromUtf8(line.mid(5));
            }
        }
        out.append({QStringLiteral("Go build information"), location, at,
                    QStringLiteral("%1%2")
                        .arg(version ? QString::fromUtf8(*version) : QStringLiteral("version unreadable"))
                        .arg(module_path.isEmpty() ? QString() : QStringLiteral(", module ") + module_path)});
        return;
    }
}

// A .NET single-file bundle: the host's bundle signature, preceded by the
// 8-byte offset of the bundle header (0 in the unbundled host template).
void find_dotnet_bundle(const PEContents& document, const std::vector<uint64_t>& candidates,
                        QList<WrapperFinding>& out) {
    const QByteArray& image = document.image();
    const auto* p = reinterpret_cast<const uint8_t*>(image.constData());
    for (uint64_t at : candidates) {
        if (at < 8 || !starts_with(p + at, uint64_t(image.size()) - at, markers().dotnet_bundle)) continue;
        const uint64_t header = qFromLittleEndian<quint64>(image.constData() + at - 8);
        out.append({QStringLiteral(".NET single-file bundle"), QStringLiteral("file"), at - 8,
                    header && header < uint64_t(image.size())
                        ? QStringLiteral("bundle header at %1").arg(hex_address(header))
                        : QStringLiteral("bundle marker without a header (not a bundle, or the host template)")});
        return;
    }
}

// Archives at the start of the overlay make a self-extractor; archives in a
// resource are its payload.
void from_carved(const QList<CarvedItem>& carved, const QList<Container>& containers, QList<WrapperFinding>& out) {
    const Container* overlay = nullptr;
    for (const Container& c : containers)
        if (c.location == QLatin1String("overlay")) overlay = &c;
    for (const CarvedItem& item : carved) {
        if (item.depth) continue;
        QString kind;
        const bool at_overlay_start = overlay && item.location == QLatin1String("overlay") &&
                                      item.offset - overlay->offset < 0x10000;
        if (item.type == QLatin1String("7z") && at_overlay_start) kind = QStringLiteral("7-Zip SFX");
        else if (item.type == QLatin1String("RAR") && at_overlay_start) kind = QStringLiteral("WinRAR SFX");
        else if (item.type == QLatin1String("ZIP") && item.location == QLatin1String("overlay")) kind = QStringLiteral("ZIP SFX");
        else if (item.type == QLatin1String("CAB") && (item.location == QLatin1String("overlay") || item.location.startsWith(QLatin1String("resource"))))
            kind = QStringLiteral("Microsoft CAB");
        else if (item.type == QLatin1String("compound document") &&
                 (item.location == QLatin1String("overlay") || item.location.startsWith(QLatin1String("resource"))))
            kind = QStringLiteral("MSI or other compound document");
        if (kind.isEmpty()) continue;
        out.append({kind, item.location, item.offset, item.detail});
    }
}

void from_sections_and_resources(const PEContents& document, QList<WrapperFinding>& out) {
    const WrapperSignatures& table = wrapper_signatures();
    const QByteArray burn = table.bytes("wix_burn_section"), inno_table = table.bytes("inno_loader_table"),
                     inno_data = table.bytes("inno_setup_data"), autoit = table.bytes("autoit_script");
    for (const SectionEntry& section : document.sections()) {
        if (section.name.toLatin1() == burn)
            out.append({QStringLiteral("WiX Burn bundle"), QStringLiteral("section ") + section.name, section.raw_data_offset,
                        QStringLiteral("%1 bytes of bundle data").arg(section.raw_data_size)});
    }
    const char* begin = document.image().constData();
    for (const ResourceEntry& resource : document.resources()) {
        const QByteArray head = resource.data.left(64);
        const uint64_t offset = uint64_t(resource.data.constData() - begin);
        const QString location = QStringLiteral("resource %1 ID %2").arg(resource.type_name()).arg(resource.resource_id);
        // Inno Setup's loader finds its offset table by this ID in a resource.
        if (head.startsWith(inno_table))
            out.append({QStringLiteral("Inno Setup installer"), location, offset, QStringLiteral("setup loader offset table")});
        // AutoIt keeps the compiled script in a resource behind its marker.
        if (head.contains(autoit))
            out.append({QStringLiteral("AutoIt compiled script"), location, offset,
                        QStringLiteral("script marker %1").arg(QString::fromLatin1(head.mid(head.indexOf(autoit), autoit.size() + 1)))});
    }
    const QByteArray head = document.overlay().left(4u << 20);
    const qsizetype inno = head.indexOf(inno_data);
    if (inno >= 0) {
        const qsizetype close = head.indexOf(')', inno);
        out.append({QStringLiteral("Inno Setup installer"), QStringLiteral("overlay"),
                    uint64_t(document.image().size() - document.overlay().size() + inno),
                    QString::fromLatin1(head.mid(inno, close > inno && close - inno < 64 ? close - inno + 1 : inno_data.size()))});
    }
    const qsizetype script = document.overlay().left(64).indexOf(autoit);
    if (script >= 0)
        out.append({QStringLiteral("AutoIt compiled script"), QStringLiteral("overlay"),
                    uint64_t(document.image().size() - document.overlay().size() + script), QStringLiteral("script marker")});
}

}  // namespace

bool CarvedItem::is_archive() const {
    return type == QLatin1String("ZIP") || type == QLatin1String("7z") || type == QLatin1String("RAR") ||
           type == QLatin1String("CAB");
}

WrapperScan scan_wrappers(const PEContents& document) {
    WrapperScan scan;
    const QList<Container> containers = containers_of(document, scan.notes);
    bool cut = false;
    const std::vector<uint64_t> candidates = candidates_in(document.image(), 1, cut);
    if (cut)
        scan.notes.append(
            QStringLiteral("Embedded files: only the first %1 format signatures were looked at").arg(kMostCandidates));
    scan.carved = carve(document, containers, candidates, scan.notes);
    find_nsis(document, scan.wrappers);
    from_carved(scan.carved, containers, scan.wrappers);
    from_sections_and_resources(document, scan.wrappers);
    find_go(document, candidates, scan.wrappers);
    find_dotnet_bundle(document, candidates, scan.wrappers);
    find_runtime_wrappers(document, scan.carved, scan.wrappers);
    return scan;
}

QString wrappers_line(const WrapperScan& scan) {
    if (scan.wrappers.isEmpty()) return QStringLiteral("Wrappers: none found");
    QStringList parts;
    for (const WrapperFinding& w : scan.wrappers) parts.append(QStringLiteral("%1 (%2)").arg(w.kind, w.location));
    return QStringLiteral("Wrappers: ") + parts.join(QStringLiteral("; "));
}

}  // namespace lumen
