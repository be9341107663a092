#include "model/strings_scan.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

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

// Maximal runs of set bits over units 0..n_units-1, where mask(j) gives the
// bits of units j..j+63 (zero past n_units). Emits (first unit, length) for
// runs of at least min_length that start before n_start. With skip_first, a
// run covering unit 0 continues one that began before and is not emitted.
template <class Mask, class Emit>
void find_runs(Mask mask, uint64_t n_units, uint64_t n_start, bool skip_first,
               uint64_t min_length, Emit on_run) {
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
        while (m) {
            const unsigned s = ctz64(m);
            if (j + s >= n_start) return;
            const uint64_t after = m >> s;
            if (after == (~uint64_t(0) >> s)) {  // runs on into the next block
                in_run = true;
                start = j + s;
                break;
            }
            const unsigned t = ctz64(~after);
            if (t >= min_length) on_run(j + s, uint64_t(t));
            m &= ~uint64_t(0) << (s + t);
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

// Runs f(0..n-1) on up to `workers` threads (the caller's included) and
// returns when all are done, rethrowing the first failure.
template <class F>
void parallel_for(size_t n, unsigned workers, F f) {
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < n;) {
            try {
                f(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failure_mutex);
                if (!failure) failure = std::current_exception();
                next.store(n);
            }
        }
    };
    std::vector<std::thread> threads;
    const size_t helpers = std::min<size_t>(n, workers);
    for (size_t k = 1; k < helpers; ++k) {
        try {
            threads.emplace_back(work);
        } catch (...) {
            break;  // fewer helpers; the caller's thread does the rest
        }
    }
    work();
    for (auto& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

constexpr uint64_t kChunkSize = 4u << 20;
constexpr uint64_t kParallelThreshold = 1u << 20;

QString utf16_value(const uint8_t* data, const Run& run) {
    QString value(qsizetype(run.length), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(value.data());
    const uint8_t* in = data + run.offset;
    for (uint64_t k = 0; k < run.length; ++k) out[k] = in[2 * k];
    return value;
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

QList<StringEntry> extract_all(const std::vector<NamedBuffer>& buffers, int min_length) {
    const uint64_t min_len = uint64_t(std::max(min_length, 1));
    struct Task {
        size_t buffer = 0;
        uint64_t begin = 0;
        uint64_t end = 0;
        std::vector<Run> ascii;
        std::vector<Run> utf16;
        qsizetype ascii_at = 0;  // output index of the first entry of each kind
        qsizetype utf16_at = 0;
    };
    std::vector<Task> tasks;
    uint64_t total_bytes = 0;
    for (size_t b = 0; b < buffers.size(); ++b) {
        const uint64_t size = uint64_t(buffers[b].data->size());
        total_bytes += size;
        for (uint64_t at = 0; at < size; at += kChunkSize)
            tasks.push_back({b, at, std::min(size, at + kChunkSize), {}, {}, 0, 0});
    }
    const unsigned workers =
        total_bytes >= kParallelThreshold ? std::max(1u, std::thread::hardware_concurrency()) : 1;

    parallel_for(tasks.size(), workers, [&](size_t i) {
        Task& t = tasks[i];
        const QByteArray& bytes = *buffers[t.buffer].data;
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
        ascii_runs(data, uint64_t(bytes.size()), t.begin, t.end, min_len, t.ascii);
        utf16_runs(data, uint64_t(bytes.size()), t.begin, t.end, min_len, t.utf16);
    });

    // Place every task's entries: per buffer, all ASCII entries in chunk order,
    // then all UTF-16 entries in chunk order.
    qsizetype total = 0;
    for (size_t first = 0; first < tasks.size();) {
        size_t last = first;
        while (last < tasks.size() && tasks[last].buffer == tasks[first].buffer) ++last;
        for (size_t i = first; i < last; ++i) {
            tasks[i].ascii_at = total;
            total += qsizetype(tasks[i].ascii.size());
        }
        for (size_t i = first; i < last; ++i) {
            tasks[i].utf16_at = total;
            total += qsizetype(tasks[i].utf16.size());
        }
        first = last;
    }

    QList<StringEntry> result(total);
    StringEntry* out = result.data();
    parallel_for(tasks.size(), workers, [&](size_t i) {
        Task& t = tasks[i];
        const auto* data = reinterpret_cast<const uint8_t*>(buffers[t.buffer].data->constData());
        // A private copy of the name keeps the threads off one shared reference count.
        const QString& shared_name = buffers[t.buffer].name;
        const QString name = shared_name.isEmpty() ? QString()
                                                   : QString(shared_name.constData(), shared_name.size());
        const QString ascii = QStringLiteral("ascii");
        const QString unicode = QStringLiteral("unicode");
        StringEntry* e = out + t.ascii_at;
        for (const Run& run : t.ascii) {
            e->value = QString::fromLatin1(reinterpret_cast<const char*>(data + run.offset),
                                           qsizetype(run.length));
            e->offset = run.offset;
            e->section = name;
            e->encoding = ascii;
            ++e;
        }
        e = out + t.utf16_at;
        for (const Run& run : t.utf16) {
            e->value = utf16_value(data, run);
            e->offset = run.offset;
            e->section = name;
            e->encoding = unicode;
            ++e;
        }
        std::vector<Run>().swap(t.ascii);
        std::vector<Run>().swap(t.utf16);
    });
    return result;
}

}  // namespace lumen::strings_scan
