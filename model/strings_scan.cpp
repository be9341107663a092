#include "model/strings_scan.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "model/parallel_for.h"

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

// Small enough that the runs a worker holds for one chunk stay a few MB
// whatever the string density; large enough to keep the task count low.
constexpr uint64_t kChunkSize = 256u << 10;

uint64_t total_length(const std::vector<Run>& runs) {
    uint64_t total = 0;
    for (const Run& r : runs) total += r.length;
    return total;
}

// The values of one chunk's entries live in one shared block of UTF-16 text:
// each value is a QString over its own NUL-terminated stretch of the block,
// holding a reference on it. This saves a heap allocation and its overhead
// per string. A value shared with others is copied before any change (the
// reference count is above one); the last holder of a block owns all of it,
// so growing in place cannot touch another string.
class TextBlock {
public:
    explicit TextBlock(uint64_t units) : block_(qsizetype(units), Qt::Uninitialized) {
        next_ = block_.data_ptr().data();
    }
    // Appends a value of `length` units filled by `fill(out)`.
    template <class Fill>
    QString add(uint64_t length, Fill fill) {
        char16_t* start = next_;
        fill(start);
        start[length] = u'\0';
        next_ += length + 1;
        auto* header = block_.data_ptr().d_ptr();
        header->ref();
        return QString(QString::DataPointer(header, start, qsizetype(length)));
    }

private:
    QString block_;
    char16_t* next_;
};

// A list of `count` default entries, constructed on the worker threads so
// that the pages of a big list are first touched in parallel.
QList<StringEntry> default_entries(qsizetype count, unsigned workers) {
    if (count == 0) return {};
    const auto allocation = QTypedArrayData<StringEntry>::allocate(count);
    if (!allocation.first) throw std::bad_alloc();
    QArrayDataPointer<StringEntry> list(allocation);
    constexpr qsizetype kSlice = qsizetype(1) << 16;
    const size_t slices = size_t((count + kSlice - 1) / kSlice);
    parallel_for(slices, workers, [&](size_t i) {
        const qsizetype end = std::min(count, qsizetype(i + 1) * kSlice);
        for (qsizetype k = qsizetype(i) * kSlice; k < end; ++k) new (allocation.second + k) StringEntry();
    });
    list.size = count;
    return QList<StringEntry>(std::move(list));
}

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

QList<StringEntry> extract_all(const std::vector<NamedBuffer>& buffers, int min_length,
                               qsizetype max_entries, qsizetype* found) {
    const uint64_t min_len = uint64_t(std::max(min_length, 1));
    struct Task {
        size_t buffer = 0;
        uint64_t begin = 0;
        uint64_t end = 0;
        qsizetype ascii_count = 0, utf16_count = 0;
        uint64_t units = 0;       // UTF-16 units of all values with their NULs
        qsizetype ascii_at = 0;   // output index of the first entry of each kind
        qsizetype utf16_at = 0;
    };
    std::vector<Task> tasks;
    uint64_t total_bytes = 0;
    for (size_t b = 0; b < buffers.size(); ++b) {
        const uint64_t size = uint64_t(buffers[b].data->size());
        total_bytes += size;
        for (uint64_t at = 0; at < size; at += kChunkSize) {
            Task t;
            t.buffer = b;
            t.begin = at;
            t.end = std::min(size, at + kChunkSize);
            tasks.push_back(t);
        }
    }
    const unsigned workers = workers_for(total_bytes);
    auto scan = [&](const Task& t, std::vector<Run>& ascii, std::vector<Run>& utf16) {
        const QByteArray& bytes = *buffers[t.buffer].data;
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
        ascii_runs(data, uint64_t(bytes.size()), t.begin, t.end, min_len, ascii);
        utf16_runs(data, uint64_t(bytes.size()), t.begin, t.end, min_len, utf16);
    };

    // First pass: how many entries and how much text each chunk gives. The
    // runs are found again when filling, so that they are never all held at once.
    parallel_for(tasks.size(), workers, [&](size_t i) {
        Task& t = tasks[i];
        std::vector<Run> ascii, utf16;
        scan(t, ascii, utf16);
        t.ascii_count = qsizetype(ascii.size());
        t.utf16_count = qsizetype(utf16.size());
        t.units = total_length(ascii) + total_length(utf16) + ascii.size() + utf16.size();
    });

    // Keep only the first `max_entries` in output order: each chunk's counts
    // are clamped to what is left, and the fill pass stops at them.
    if (found) {
        *found = 0;
        for (const Task& t : tasks) *found += t.ascii_count + t.utf16_count;
    }
    if (max_entries >= 0) {
        qsizetype left = max_entries;
        auto clamp = [&left](qsizetype& count) {
            count = std::min(count, left);
            left -= count;
        };
        for (size_t first = 0; first < tasks.size();) {
            size_t last = first;
            while (last < tasks.size() && tasks[last].buffer == tasks[first].buffer) ++last;
            for (size_t i = first; i < last; ++i) clamp(tasks[i].ascii_count);
            for (size_t i = first; i < last; ++i) clamp(tasks[i].utf16_count);
            first = last;
        }
    }

    // Per buffer: all ASCII entries in chunk order, then all UTF-16 entries.
    qsizetype total = 0;
    for (size_t first = 0; first < tasks.size();) {
        size_t last = first;
        while (last < tasks.size() && tasks[last].buffer == tasks[first].buffer) ++last;
        for (size_t i = first; i < last; ++i) {
            tasks[i].ascii_at = total;
            total += tasks[i].ascii_count;
        }
        for (size_t i = first; i < last; ++i) {
            tasks[i].utf16_at = total;
            total += tasks[i].utf16_count;
        }
        first = last;
    }

    QList<StringEntry> result = default_entries(total, workers);
    StringEntry* out = result.data();
    parallel_for(tasks.size(), workers, [&](size_t i) {
        const Task& t = tasks[i];
        if (t.ascii_count + t.utf16_count == 0) return;
        std::vector<Run> ascii, utf16;
        scan(t, ascii, utf16);
        const auto* data = reinterpret_cast<const uint8_t*>(buffers[t.buffer].data->constData());
        // A private copy of the name keeps the threads off one shared reference count.
        const QString& shared_name = buffers[t.buffer].name;
        const QString name =
            shared_name.isEmpty() ? QString() : QString(shared_name.constData(), shared_name.size());
        const QString ascii_label = QStringLiteral("ascii");
        const QString unicode_label = QStringLiteral("unicode");
        TextBlock block(t.units);
        ascii.resize(size_t(t.ascii_count));
        utf16.resize(size_t(t.utf16_count));
        StringEntry* e = out + t.ascii_at;
        for (const Run& run : ascii) {
            const uint8_t* in = data + run.offset;
            e->value = block.add(run.length, [&](char16_t* to) {
                for (uint64_t k = 0; k < run.length; ++k) to[k] = in[k];
            });
            e->offset = run.offset;
            e->section = name;
            e->encoding = ascii_label;
            ++e;
        }
        e = out + t.utf16_at;
        for (const Run& run : utf16) {
            const uint8_t* in = data + run.offset;
            e->value = block.add(run.length, [&](char16_t* to) {
                for (uint64_t k = 0; k < run.length; ++k) to[k] = in[2 * k];
            });
            e->offset = run.offset;
            e->section = name;
            e->encoding = unicode_label;
            ++e;
        }
    });
    return result;
}

}  // namespace lumen::strings_scan
