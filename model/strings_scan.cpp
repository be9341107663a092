#include "model/strings_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "core/concurrency/parallel_for.h"
#include "core/shared_bytes.h"
#include "model/string_table_data.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumen::strings_scan {

namespace {

inline bool printable(uint8_t b) { return b >= 0x20 && b <= 0x7E; }
inline bool unit_good(const uint8_t* p) { return printable(p[0]) && p[1] == 0; }

// Bit k set when byte p[k] is printable, for 64 bytes.
inline uint64_t ascii_mask64(const uint8_t* p) {
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x1F);
    const __m128i high = _mm_set1_epi8(0x7F);
    uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        // Signed compares: bytes of 0x80 and above are negative and fail "> 0x1F".
        const __m128i good = _mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, high));
        mask |= uint64_t(uint16_t(_mm_movemask_epi8(good))) << (16 * k);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int k = 0; k < 64; ++k) mask |= uint64_t(printable(p[k])) << k;
    return mask;
#endif
}

// Bit k set when the unit p[2k], p[2k+1] is a printable byte followed by 0x00,
// for 64 units (128 bytes).
inline uint64_t utf16_mask64(const uint8_t* p) {
#if defined(__SSE2__)
    // A little-endian word is a good unit exactly when its value is 0x20..0x7E.
    const __m128i low = _mm_set1_epi16(0x1F);
    const __m128i high = _mm_set1_epi16(0x7F);
    uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32 * k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32 * k + 16));
        const __m128i ga = _mm_and_si128(_mm_cmpgt_epi16(a, low), _mm_cmplt_epi16(a, high));
        const __m128i gb = _mm_and_si128(_mm_cmpgt_epi16(b, low), _mm_cmplt_epi16(b, high));
        mask |= uint64_t(uint16_t(_mm_movemask_epi8(_mm_packs_epi16(ga, gb)))) << (16 * k);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int k = 0; k < 64; ++k) mask |= uint64_t(unit_good(p + 2 * k)) << k;
    return mask;
#endif
}

inline unsigned ctz64(uint64_t v) { return unsigned(__builtin_ctzll(v)); }
inline unsigned clz64(uint64_t v) { return unsigned(__builtin_clzll(v)); }

// Maximal runs of set bits over units 0..n_units-1, where mask(j) gives the
// bits of units j..j+63 (zero past n_units). Calls on_run(first unit, length)
// for runs of at least min_length that start before n_start. With
// skip_first, a run covering unit 0 continues one that began before and is
// not reported.
//
// Inside a block only runs holding a "seed" (a bit followed by min_length - 1
// set bits) are visited, so short runs cost nothing; the run touching the
// block's top bit is carried into the next block.
template <class Mask, class OnRun>
void find_runs(Mask mask, uint64_t n_units, uint64_t n_start, bool skip_first,
               uint64_t min_length, OnRun on_run) {
    bool in_run = skip_first;
    bool ignore = skip_first;
    uint64_t start = 0;
    for (uint64_t j = 0; j < n_units; j += 64) {
        if (!in_run && j >= n_start) return;
        // A run that began before is another caller's; no run of ours can
        // start before it ends, so past n_start there is nothing left.
        if (in_run && ignore && j >= n_start) return;
        uint64_t m = mask(j);
        if (in_run) {
            if (m == ~uint64_t(0)) continue;
            const unsigned t = ctz64(~m);
            const uint64_t length = j + t - start;
            if (!ignore && length >= min_length) on_run(start, length);
            in_run = false;
            ignore = false;
            m = t == 63 ? 0 : m & (~uint64_t(0) << (t + 1));
        }
        if (!m) continue;
        // Split off the run that reaches bit 63; `inner` holds runs that end in this block.
        uint64_t inner = m;
        int top = -1;
        if (m >> 63) {
            top = ~m ? int(64 - clz64(~m)) : 0;
            inner = top ? m & ((uint64_t(1) << top) - 1) : 0;
        }
        uint64_t seeds = inner;
        for (uint64_t k = 1; k < min_length && seeds; ++k) seeds &= inner >> k;
        while (seeds) {
            const unsigned s = ctz64(seeds);
            const uint64_t below = ~inner & ((uint64_t(1) << s) - 1);
            const unsigned first = below ? 64 - clz64(below) : 0;
            if (j + first >= n_start) return;
            const unsigned t = ctz64(~(inner >> first));
            on_run(j + first, uint64_t(t));
            seeds &= ~uint64_t(0) << (first + t);  // first + t < 64: bit first + t is clear
        }
        if (top >= 0) {
            if (j + uint64_t(top) >= n_start) return;
            in_run = true;
            ignore = false;
            start = j + uint64_t(top);
        }
    }
    if (in_run && !ignore && n_units - start >= min_length) on_run(start, n_units - start);
}

// One parity of the UTF-16 pass: units at first, first + 2, ...
void utf16_chains(const uint8_t* data, uint64_t size, uint64_t first, uint64_t end,
                  uint64_t min_length, std::vector<Run>& out) {
    if (first >= size) return;
    const uint64_t n_units = (size - first) / 2;
    const uint64_t n_start = end > first ? (end - first + 1) / 2 : 0;
    const bool skip_first = first >= 2 && unit_good(data + first - 2);
    auto mask = [&](uint64_t j) -> uint64_t {
        const uint8_t* p = data + first + 2 * j;
        const uint64_t units_left = n_units - j;
        if (units_left >= 64) return utf16_mask64(p);
        uint8_t tail[128] = {};
        std::memcpy(tail, p, size - (first + 2 * j));
        return utf16_mask64(tail) & ((uint64_t(1) << units_left) - 1);
    };
    find_runs(mask, n_units, n_start, skip_first, min_length,
              [&](uint64_t unit, uint64_t length) { out.push_back({first + 2 * unit, length}); });
}

// Small enough that the runs all workers hold at once for their chunks stay
// under a megabyte whatever the string density (a string every 5 bytes gives
// about 3,300 runs of 16 bytes per chunk); large enough to keep the task
// count low.
constexpr uint64_t kChunkSize = 16u << 10;

}  // namespace

void ascii_runs(const uint8_t* data, uint64_t size, uint64_t begin, uint64_t end,
                uint64_t min_length, std::vector<Run>& out) {
    end = std::min(end, size);
    if (begin >= end) return;
    const uint64_t n_units = size - begin;
    const bool skip_first = begin > 0 && printable(data[begin - 1]);
    auto mask = [&](uint64_t j) -> uint64_t {
        const uint8_t* p = data + begin + j;
        if (n_units - j >= 64) return ascii_mask64(p);
        uint8_t tail[64] = {};  // NUL padding is not printable
        std::memcpy(tail, p, n_units - j);
        return ascii_mask64(tail);
    };
    find_runs(mask, n_units, end - begin, skip_first, std::max<uint64_t>(min_length, 1),
              [&](uint64_t j, uint64_t length) { out.push_back({begin + j, length}); });
}

void utf16_runs(const uint8_t* data, uint64_t size, uint64_t begin, uint64_t end,
                uint64_t min_length, std::vector<Run>& out) {
    end = std::min(end, size);
    if (begin >= end) return;
    min_length = std::max<uint64_t>(min_length, 1);
    std::vector<Run> even, odd;
    utf16_chains(data, size, begin + (begin & 1), end, min_length, even);
    utf16_chains(data, size, begin + 1 - (begin & 1), end, min_length, odd);
    const size_t base = out.size();
    out.resize(base + even.size() + odd.size());
    std::merge(even.begin(), even.end(), odd.begin(), odd.end(), out.begin() + std::ptrdiff_t(base),
               [](const Run& a, const Run& b) { return a.offset < b.offset; });
}

namespace {

using Data = StringTable::Data;

inline bool escaped(uint64_t value) { return value >= Data::kEscaped; }
inline char lower(uint8_t c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// One kind of run (ASCII or UTF-16) of one chunk: what the first pass counts
// and where the second pass writes.
struct KindPlan {
    qsizetype count = 0;
    uint64_t characters = 0;
    uint64_t escapes = 0;
    uint64_t first_offset = 0;
    uint64_t last_end = 0;
    uint64_t first_gap = 0;  // from the end of the group's previous entry
    qsizetype at = 0;        // index of the first entry
    uint64_t arena_at = 0;
    uint64_t escape_at = 0;
};

struct Task {
    size_t buffer = 0;  // the source scanned
    size_t area = 0;
    uint64_t begin = 0;
    uint64_t end = 0;
    KindPlan kinds[2];  // ASCII, UTF-16
};

// First pass over one kind. The gap of the chunk's first entry depends on
// the chunks before; the plan counts its escape.
void count_runs(const std::vector<Run>& runs, uint64_t unit, KindPlan& plan) {
    plan.count = qsizetype(runs.size());
    if (runs.empty()) return;
    plan.first_offset = runs.front().offset;
    uint64_t end = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        plan.characters += run.length;
        if (r > 0 && escaped(run.offset - end)) ++plan.escapes;
        if (escaped(run.length)) ++plan.escapes;
        end = run.offset + run.length * unit;
    }
    plan.last_end = end;
}

void put_code(Data& d, std::vector<uint8_t>& codes, qsizetype index, uint64_t value, uint64_t& escape) {
    if (escaped(value)) {
        codes[size_t(index)] = Data::kEscaped;
        d.escapes[escape++] = value;
    } else {
        codes[size_t(index)] = uint8_t(value);
    }
}

void fill_runs(const std::vector<Run>& runs, const uint8_t* data, uint64_t unit, const KindPlan& plan, Data& d) {
    qsizetype index = plan.at;
    uint64_t arena = plan.arena_at;
    uint64_t escape = plan.escape_at;
    uint64_t end = plan.first_offset - plan.first_gap;
    for (const Run& run : runs) {
        if (index % Data::kMarkEvery == 0) d.marks[size_t(index / Data::kMarkEvery)] = {arena, run.offset, escape};
        put_code(d, d.gaps, index, run.offset - end, escape);
        put_code(d, d.lengths, index, run.length, escape);
        char* to = d.arena.get() + arena;
        const uint8_t* from = data + run.offset;
        for (uint64_t k = 0; k < run.length; ++k) to[k] = lower(from[k * unit]);
        arena += run.length;
        end = run.offset + run.length * unit;
        ++index;
    }
}

}  // namespace

namespace {

// Where a buffer's bytes lie in the area scanned for it.
struct Placement {
    size_t area = 0;
    uint64_t begin = 0;
    uint64_t size = 0;
};

struct Areas {
    std::vector<size_t> sources;         // the source whose bytes each area is, in the order of their first buffer
    std::vector<Placement> placements;   // per buffer; empty buffers lie in no area
    std::vector<bool> placed;
};

// Buffers whose bytes overlap in one shared buffer (slices of the image
// that several section headers describe, the same range or overlapping
// ones) are scanned once, as their union: a hostile section table that
// covers one range thousands of times costs one scan and one stored copy.
Areas find_areas(const std::vector<NamedBuffer>& buffers, std::vector<Data::Source>& sources) {
    Areas areas;
    areas.placements.resize(buffers.size());
    areas.placed.resize(buffers.size());
    std::vector<size_t> order;
    for (size_t b = 0; b < buffers.size(); ++b)
        if (!buffers[b].data->isEmpty()) order.push_back(b);
    // By the buffer they share, then by where they start, the longest first.
    std::vector<const void*> headers(buffers.size());
    for (const size_t b : order) headers[b] = shared_buffer(*buffers[b].data);
    const auto header = [&](size_t b) { return headers[b]; };
    const auto begin_of = [&](size_t b) { return buffers[b].data->constData(); };
    const auto end_of = [&](size_t b) { return buffers[b].data->constData() + buffers[b].data->size(); };
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        if (header(x) != header(y)) return std::less<const void*>()(header(x), header(y));
        if (begin_of(x) != begin_of(y)) return std::less<const char*>()(begin_of(x), begin_of(y));
        if (end_of(x) != end_of(y)) return std::less<const char*>()(end_of(y), end_of(x));
        return x < y;
    });
    struct Cluster {
        size_t first_buffer;  // the lowest buffer index among its members
        size_t source;
    };
    std::vector<Cluster> clusters;
    for (size_t k = 0; k < order.size();) {
        // Without a shared header (raw data) only the very same bytes are one area.
        const bool shared = header(order[k]) != nullptr;
        const char* begin = begin_of(order[k]);
        const char* end = end_of(order[k]);
        size_t last = k + 1;
        while (last < order.size() && header(order[last]) == header(order[k]) &&
               (shared ? std::less<const char*>()(begin_of(order[last]), end)
                       : begin_of(order[last]) == begin && end_of(order[last]) == end)) {
            end = std::max(end, end_of(order[last]), std::less<const char*>());
            ++last;
        }
        // The first buffer in sorted order starts at the union's start and
        // is the longest of those that do; it is the area when it reaches the end.
        const size_t widest = order[k];
        size_t source = widest;
        if (end != end_of(widest)) {
            source = sources.size();
            sources.push_back({grown_slice(*buffers[widest].data, uint64_t(end - begin)), buffers[widest].name,
                               buffers[widest].file_offset});
        }
        size_t first_buffer = widest;
        for (size_t m = k; m < last; ++m) first_buffer = std::min(first_buffer, order[m]);
        for (size_t m = k; m < last; ++m) {
            const size_t b = order[m];
            areas.placements[b] = {clusters.size(), uint64_t(begin_of(b) - begin), uint64_t(buffers[b].data->size())};
            areas.placed[b] = true;
        }
        clusters.push_back({first_buffer, source});
        k = last;
    }
    // Areas in the order of their first buffer, so that a table without
    // overlaps stores its entries in buffer order.
    std::vector<size_t> by_first(clusters.size());
    for (size_t c = 0; c < clusters.size(); ++c) by_first[c] = c;
    std::sort(by_first.begin(), by_first.end(),
              [&](size_t x, size_t y) { return clusters[x].first_buffer < clusters[y].first_buffer; });
    std::vector<size_t> rank(clusters.size());
    for (size_t r = 0; r < by_first.size(); ++r) {
        rank[by_first[r]] = r;
        areas.sources.push_back(clusters[by_first[r]].source);
    }
    for (size_t b = 0; b < buffers.size(); ++b)
        if (areas.placed[b]) areas.placements[b].area = rank[areas.placements[b].area];
    return areas;
}

// The listing of group g for a buffer placed at [begin, begin + size) of the
// group's source: the entries that reach into those bytes, less a clipped
// first or last one that the clip leaves too short.
Data::Listing listing_for(const Data& d, size_t g, uint64_t begin, uint64_t size) {
    Data::Listing l;
    l.group = uint32_t(g);
    l.begin = begin;
    l.end = begin + size;
    const qsizetype group_begin = d.groups[g].first;
    const qsizetype group_end = d.group_end(g);
    const uint64_t source_size = uint64_t(d.sources[d.groups[g].source].bytes.size());
    if (begin == 0 && size == source_size) {
        l.stored = group_begin;
        l.count = group_end - group_begin;
        return l;
    }
    const uint64_t unit = d.groups[g].unicode ? 2 : 1;
    StringCursor cursor(d);
    qsizetype first = cursor.first_past(g, begin, StringCursor::Edge::End);
    qsizetype last = cursor.first_past(g, l.end, StringCursor::Edge::Start);  // one past
    const auto long_enough = [&](qsizetype i) {
        cursor.seek(i);
        return Data::clip(l, cursor.offset(), cursor.length(), unit).length >= d.min_length;
    };
    if (first < last && !long_enough(first)) ++first;
    if (first < last && !long_enough(last - 1)) --last;
    l.stored = first;
    l.count = std::max<qsizetype>(last - first, 0);
    return l;
}

}  // namespace

StringTable extract_table(const std::vector<NamedBuffer>& buffers, int min_length, unsigned busy_threads) {
    const uint64_t min_len = uint64_t(std::max(min_length, 1));
    auto d = std::make_shared<Data>();
    for (const NamedBuffer& b : buffers) d->sources.push_back({*b.data, b.name, b.file_offset});
    const Areas areas = find_areas(buffers, d->sources);
    std::vector<Task> tasks;
    uint64_t total_bytes = 0;
    for (size_t a = 0; a < areas.sources.size(); ++a) {
        const uint64_t size = uint64_t(d->sources[areas.sources[a]].bytes.size());
        total_bytes += size;
        for (uint64_t at = 0; at < size; at += kChunkSize) {
            Task t;
            t.buffer = areas.sources[a];
            t.area = a;
            t.begin = at;
            t.end = std::min(size, at + kChunkSize);
            tasks.push_back(t);
        }
    }
    const unsigned cores = workers_for(total_bytes);
    const unsigned workers = cores > busy_threads ? cores - busy_threads : 1;
    auto scan = [&](const Task& t, std::vector<Run>& ascii, std::vector<Run>& utf16) {
        const QByteArray& bytes = d->sources[t.buffer].bytes;
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
        ascii_runs(data, uint64_t(bytes.size()), t.begin, t.end, min_len, ascii);
        utf16_runs(data, uint64_t(bytes.size()), t.begin, t.end, min_len, utf16);
    };

    // First pass: how many entries, characters and escapes each chunk gives.
    // The runs are found again when filling, so that they are never all held at once.
    parallel_for(tasks.size(), workers, [&](size_t i) {
        std::vector<Run> ascii, utf16;
        scan(tasks[i], ascii, utf16);
        count_runs(ascii, 1, tasks[i].kinds[0]);
        count_runs(utf16, 2, tasks[i].kinds[1]);
    });

    // Entry order: per area all ASCII entries in chunk order, then all UTF-16 entries.
    qsizetype total = 0;
    uint64_t arena_total = 0;
    uint64_t escape_total = 0;
    // The stored groups of each area, per kind (none: -1).
    std::vector<std::array<long long, 2>> groups_of(areas.sources.size(), {-1, -1});
    for (size_t first = 0; first < tasks.size();) {
        size_t last = first;
        while (last < tasks.size() && tasks[last].area == tasks[first].area) ++last;
        std::array<long long, 2>& kinds = groups_of[tasks[first].area];
        for (int kind = 0; kind < 2; ++kind) {
            const qsizetype group_first = total;
            uint64_t previous_end = 0;
            for (size_t i = first; i < last; ++i) {
                KindPlan& plan = tasks[i].kinds[kind];
                plan.at = total;
                plan.arena_at = arena_total;
                if (plan.count) {
                    plan.first_gap = plan.first_offset - previous_end;
                    if (escaped(plan.first_gap)) ++plan.escapes;
                    previous_end = plan.last_end;
                }
                plan.escape_at = escape_total;
                total += plan.count;
                arena_total += plan.characters;
                escape_total += plan.escapes;
            }
            if (total > group_first) {
                kinds[size_t(kind)] = static_cast<long long>(d->groups.size());
                d->groups.push_back({group_first, uint32_t(tasks[first].buffer), kind == 1});
            }
        }
        first = last;
    }
    d->count = total;
    d->min_length = min_len;
    d->gaps.resize(size_t(total));
    d->lengths.resize(size_t(total));
    d->escapes.resize(size_t(escape_total));
    d->marks.resize(size_t((total + Data::kMarkEvery - 1) / Data::kMarkEvery));
    d->arena.reset(new char[size_t(std::max<uint64_t>(arena_total, 1))]);
    d->arena_size = arena_total;
    parallel_for(tasks.size(), workers, [&](size_t i) {
        const Task& t = tasks[i];
        if (t.kinds[0].count + t.kinds[1].count == 0) return;
        std::vector<Run> ascii, utf16;
        scan(t, ascii, utf16);
        const auto* data = reinterpret_cast<const uint8_t*>(d->sources[t.buffer].bytes.constData());
        fill_runs(ascii, data, 1, t.kinds[0], *d);
        fill_runs(utf16, data, 2, t.kinds[1], *d);
    });

    // Rows: every buffer lists what its area's groups hold of its bytes, in buffer order.
    qsizetype rows = 0;
    for (size_t b = 0; b < buffers.size(); ++b) {
        if (!areas.placed[b]) continue;
        const Placement& p = areas.placements[b];
        for (const long long g : groups_of[p.area]) {
            if (g < 0) continue;
            Data::Listing l = listing_for(*d, size_t(g), p.begin, p.size);
            if (!l.count) continue;
            l.first = rows;
            l.source = uint32_t(b);
            rows += l.count;
            d->listings.push_back(l);
        }
    }
    d->rows = rows;
    d->rows_stored = rows == total && std::all_of(d->listings.begin(), d->listings.end(), [&](const Data::Listing& l) {
        return l.first == l.stored && l.begin == 0 && l.end == uint64_t(d->sources[d->groups[l.group].source].bytes.size());
    });
    return StringTable(std::shared_ptr<const Data>(std::move(d)));
}

}  // namespace lumen::strings_scan
