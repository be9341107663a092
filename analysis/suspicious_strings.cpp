#include "analysis/suspicious_strings.h"

#include <QHash>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "analysis/string_matchers.h"
#include "core/concurrency/parallel_for.h"
#include "core/concurrency/stop_request.h"
#include "model/string_search.h"

namespace lumen {
namespace {

// Strings shorter than this hold a suspicious string only with a marker
// character (see the candidate test below).
constexpr qsizetype kMinBase64 = matchers::kMinBase64Length;
constexpr qsizetype kPerTask = 1 << 14;

// What a byte can start in the candidate test below: a Base64 run, a marker.
constexpr uint8_t kInBase64 = 1, kMarker = 2;
struct ByteClasses {
    uint8_t of[256];
    constexpr ByteClasses() : of() {
        for (unsigned c = 0; c < 256; ++c)
            of[c] = uint8_t(((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                             c == '/')
                                ? kInBase64
                                : 0);
        for (const char c : {'\\', '@', '.', ':'}) of[uint8_t(c)] = kMarker;
    }
};
constexpr ByteClasses kClasses;

// Whether the (lower-cased) text can be of a kind of suspicious_kinds(): it
// holds one of the marker characters the other kinds test for first (a
// backslash, "@", three dots or "://") or kMinBase64 Base64 characters in a
// row (lower-casing keeps letters letters). Most strings, words with spaces
// between, are neither.
bool may_be_suspicious(const char* text, uint64_t length) {
    int dots = 0;
    qsizetype run = 0;
    const char* end = text + length;
    for (const char* p = text; p != end; ++p) {
        const char c = *p;
        const uint8_t kind = kClasses.of[uint8_t(c)];
        run = kind == kInBase64 ? run + 1 : 0;
        if (run >= kMinBase64) return true;
        if (kind != kMarker) continue;
        if (c == '\\' || c == '@') return true;
        if (c == '.' && ++dots >= 3) return true;
        if (c == ':' && end - p >= 3 && p[1] == '/' && p[2] == '/') return true;
    }
    return false;
}

}  // namespace

QString suspicious_kind_title(SuspiciousKind kind) {
    switch (kind) {
        case SuspiciousKind::Url: return QStringLiteral("URLs");
        case SuspiciousKind::Ipv4: return QStringLiteral("IPv4 addresses");
        case SuspiciousKind::Email: return QStringLiteral("E-mail addresses");
        case SuspiciousKind::RegistryKey: return QStringLiteral("Registry keys");
        case SuspiciousKind::WindowsPath: return QStringLiteral("Windows paths");
        case SuspiciousKind::Base64: return QStringLiteral("Base64-looking runs");
        case SuspiciousKind::Count: break;
    }
    return {};
}

QList<SuspiciousKind> suspicious_kinds(const QString& text, StringPlace place) {
    // Cheap character tests first: most strings contain none of the markers.
    // One pass finds them all, eight characters at a time where none is a
    // marker (SSE2).
    QList<SuspiciousKind> kinds;
    bool backslash = false, at_sign = false, scheme = false;
    qsizetype dots = 0;
    const char16_t* chars = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    const auto look_at = [&](qsizetype i) {
        switch (chars[i]) {
            case '\\': backslash = true; break;
            case '@': at_sign = true; break;
            case '.': ++dots; break;
            case ':': scheme |= i + 2 < n && chars[i + 1] == '/' && chars[i + 2] == '/'; break;
            default: break;
        }
    };
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i backslashes = _mm_set1_epi16('\\'), ats = _mm_set1_epi16('@');
    const __m128i periods = _mm_set1_epi16('.'), colons = _mm_set1_epi16(':');
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
        const __m128i marker = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, backslashes), _mm_cmpeq_epi16(v, ats)),
                                            _mm_or_si128(_mm_cmpeq_epi16(v, periods), _mm_cmpeq_epi16(v, colons)));
        if (!_mm_movemask_epi8(marker)) continue;
        for (qsizetype k = i; k < i + 8; ++k) look_at(k);
    }
#endif
    for (; i < n; ++i) look_at(i);
    if (scheme && matchers::has_url(text)) kinds.append(SuspiciousKind::Url);
    if (place == StringPlace::Anywhere && dots >= 3 && matchers::has_ipv4(text)) kinds.append(SuspiciousKind::Ipv4);
    if (at_sign && matchers::has_email(text)) kinds.append(SuspiciousKind::Email);
    if (backslash && matchers::has_registry_key(text)) kinds.append(SuspiciousKind::RegistryKey);
    if (backslash && matchers::has_windows_path(text)) kinds.append(SuspiciousKind::WindowsPath);
    if (text.size() >= kMinBase64 && matchers::has_base64(text)) kinds.append(SuspiciousKind::Base64);
    return kinds;
}

std::vector<ByteRange> version_and_manifest_ranges(const QList<ResourceEntry>& resources) {
    constexpr uint64_t kVersion = 16, kManifest = 24;  // RT_VERSION, RT_MANIFEST
    std::vector<ByteRange> ranges;
    for (const ResourceEntry& r : resources)
        if ((r.resource_type == kVersion || r.resource_type == kManifest) && r.file_offset)
            ranges.push_back({*r.file_offset, uint64_t(r.data.size())});
    return ranges;
}

namespace {

// Where the stored string lies: whole inside one of `ranges`, or anywhere.
StringPlace place_of(const StringEntry& s, const std::vector<ByteRange>& ranges) {
    if (ranges.empty() || !s.file_offset) return StringPlace::Anywhere;
    const uint64_t from = *s.file_offset;
    const uint64_t bytes = uint64_t(s.value.size()) * (s.encoding == QLatin1String("unicode") ? 2 : 1);
    for (const ByteRange& r : ranges)
        if (from >= r.offset && from - r.offset <= r.size && bytes <= r.size - (from - r.offset))
            return StringPlace::VersionOrManifest;
    return StringPlace::Anywhere;
}

}  // namespace

SuspiciousStrings find_suspicious_strings(const StringTable& strings, const StopToken& stop,
                                          const std::vector<ByteRange>& version_and_manifest) {
    // Only strings that pass the character tests of suspicious_kinds() can be
    // of any kind; they are picked from the lower-cased text without making
    // an entry for the others (the markers are not letters, so lower-casing
    // keeps them).
    //
    // Each stored string is sorted once: bytes that several sections cover
    // are stored once, and the groups count and list every row showing them.
    const auto candidate = [&stop](const char* text, uint64_t length) {
        return !stop.stop_requested() && may_be_suspicious(text, length);
    };
    const QList<qsizetype> candidates = find_stored_strings_where(strings, candidate);
    const qsizetype total = candidates.size();
    const size_t tasks = size_t((total + kPerTask - 1) / kPerTask);
    // Each task keeps the stored strings it finds per kind; joined in order below.
    using TaskHits = std::array<std::vector<qsizetype>, size_t(SuspiciousKind::Count)>;
    std::vector<TaskHits> hits(tasks);
    parallel_for(tasks, workers_for(uint64_t(total) * 64), [&](size_t t) {
        const qsizetype end = std::min(total, qsizetype(t + 1) * kPerTask);
        for (qsizetype k = qsizetype(t) * kPerTask; k < end && !stop.stop_requested(); ++k) {
            const qsizetype i = candidates[k];
            const StringEntry entry = strings.stored_at(i);
            for (const SuspiciousKind kind : suspicious_kinds(entry.value, place_of(entry, version_and_manifest)))
                hits[t][size_t(kind)].push_back(i);
        }
    });
    // A row that shows its string cut at its section's edge is sorted by
    // the text it shows; there are at most two such rows per section.
    QHash<qsizetype, QList<SuspiciousKind>> clipped_kinds;
    const auto kinds_of_clipped = [&](qsizetype row) -> const QList<SuspiciousKind>& {
        auto known = clipped_kinds.constFind(row);
        if (known != clipped_kinds.constEnd()) return *known;
        const StringEntry entry = strings.at(row);
        QList<SuspiciousKind> kinds;
        const QByteArray lowered = entry.value.toLower().toLatin1();
        if (candidate(lowered.constData(), uint64_t(lowered.size())))
            kinds = suspicious_kinds(entry.value, place_of(entry, version_and_manifest));
        return *clipped_kinds.insert(row, kinds);
    };
    SuspiciousStrings result;
    for (size_t kind = 0; kind < result.groups.size(); ++kind) {
        QList<qsizetype> stored;
        for (TaskHits& task : hits) {
            stored.append(QList<qsizetype>(task[kind].begin(), task[kind].end()));
            std::vector<qsizetype>().swap(task[kind]);
        }
        const StringRows rows(strings, std::move(stored),
                              [&](qsizetype row) { return kinds_of_clipped(row).contains(SuspiciousKind(kind)); });
        SuspiciousGroup& group = result.groups[kind];
        group.count = rows.size();
        for (const qsizetype row : rows.first_rows(kMaxSuspiciousListed)) group.strings.append(strings.at(row));
    }
    return result;
}

}  // namespace lumen
