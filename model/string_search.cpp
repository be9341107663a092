/*
 * Filters the entries of a string table, record by record with QString tests or, for a scanned
 * table, over one arena in which the lower-cased texts lie back to back. Arena work is cut into
 * tasks that fill a vector each, and joined() appends these in task order, so indices come out
 * increasing without a sort. The searches find stored entries; StringRows then maps them to rows
 * through the listings. Index lists must be increasing, since they are walked forward and
 * bisected.
 */
#include "model/string_search.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/concurrency/parallel_for.h"
#include "model/string_table_data.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumen {
namespace {

using Data = StringTable::Data;

// Entries per task of a search over the whole table: a multiple of the mark
// spacing, so that each task starts on a mark.
constexpr qsizetype kTaskEntries = Data::kMarkEvery * 1024;
// Candidates per task of a narrowing search.
constexpr qsizetype kTaskCandidates = 16384;

// Whether `text` holds at least `minimum` characters, a surrogate pair
// counting as one. Only lengths between minimum and twice the minimum need a count.
bool has_characters(const QString& text, qsizetype minimum) {
    // With a minimum of 4, 3 units fail and 8 units pass at once, being at least 4 pairs; 6 units
    // are counted, and pass with two pairs but fail with three.
    if (text.size() < minimum) return false;
    if (text.size() >= 2 * minimum) return true;
    qsizetype characters = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        ++characters;
    }
    return characters >= minimum;
}

// The plain test, for tables of given records.
QList<qsizetype> find_in_entries(const QList<StringEntry>& entries, const StringQuery& query,
                                 const QList<qsizetype>* within) {
    const QString needle = query.search.toLower();
    auto passes = [&](const StringEntry& e) {
        return has_characters(e.value, query.min_length) &&
               (query.encoding.isEmpty() || e.encoding == query.encoding) &&
               (needle.isEmpty() || e.value.toLower().contains(needle));
    };
    QList<qsizetype> rows;
    if (within) {
        for (qsizetype i : *within)
            if (passes(entries[i])) rows.append(i);
    } else {
        for (qsizetype i = 0; i < entries.size(); ++i)
            if (passes(entries[i])) rows.append(i);
    }
    return rows;
}

// The query as it applies to a scanned table, whose values are all printable ASCII.
struct ScannedQuery {
    QByteArray needle;  // lower-cased
    bool any_encoding = true;
    bool unicode = false;
    uint64_t min_length = 0;
    bool none = false;  // nothing can pass

    explicit ScannedQuery(const StringQuery& q) {
        const QString lowered = q.search.toLower();
        // The test runs on the lowered text because a few characters outside ASCII lower into it:
        // the Kelvin sign becomes a plain k and can be found.
        for (QChar c : lowered) {
            if (c.unicode() >= 0x80) none = true;  // no value holds such a character
        }
        needle = lowered.toLatin1();
        if (!q.encoding.isEmpty()) {
            any_encoding = false;
            unicode = q.encoding == QLatin1String("unicode");
            if (!unicode && q.encoding != QLatin1String("ascii")) none = true;
        }
        // A negative minimum would turn into a huge unsigned number and reject the entries.
        min_length = uint64_t(std::max<qsizetype>(q.min_length, 0));
    }
    bool group_passes(const Data::Group& g) const { return any_encoding || g.unicode == unicode; }
};

bool passes_every_entry(const Data& d, const ScannedQuery& q) {
    return d.scanned() && !q.none && q.needle.isEmpty() && q.any_encoding && q.min_length <= d.min_length;
}

// Walks the entries of a scanned table knowing only their stretches of the
// arena: lighter than a StringCursor, which also works out offsets and groups.
class ArenaWalk {
public:
    explicit ArenaWalk(const Data& d) : d_(d) {}

    // Moves to entry i: from its mark, or forward when it is near.
    void seek(qsizetype i) {
        // A text's position is the sum of the lengths before it, so going back or far ahead
        // restarts at the mark before i; at most kMarkEvery - 1 steps follow.
        if (index_ < 0 || i < index_ || i - index_ >= Data::kMarkEvery) {
            const Data::Mark& mark = d_.marks[size_t(i / Data::kMarkEvery)];
            index_ = i / Data::kMarkEvery * Data::kMarkEvery;
            arena_ = mark.arena;
            escape_ = mark.escape;
            load();
        }
        while (index_ < i) step();
    }
    // Moves forward to the entry whose text holds arena byte `position`.
    void seek_arena(uint64_t position) {
        // `position` must not lie before the current entry and must be below the end of the arena,
        // or the steps would run past the last entry. From entry 0, with marks at arena bytes 0,
        // 500 and 900, position 700 continues from the one at 500.
        const size_t next_mark = size_t(index_ / Data::kMarkEvery) + 1;
        if (next_mark < d_.marks.size() && d_.marks[next_mark].arena <= position) {
            const auto after = std::upper_bound(d_.marks.begin() + std::ptrdiff_t(next_mark), d_.marks.end(), position,
                                                [](uint64_t p, const Data::Mark& m) { return p < m.arena; });
            seek(qsizetype(after - d_.marks.begin() - 1) * Data::kMarkEvery);
        }
        while (end() <= position) step();
    }
    void step() {
        arena_ += length_;
        ++index_;
        load();
    }
    qsizetype index() const { return index_; }
    uint64_t arena() const { return arena_; }
    uint64_t length() const { return length_; }
    uint64_t end() const { return arena_ + length_; }

private:
    // An entry's escaped values lie in `escapes` with the gap before the length. The gap has no
    // use here, but its slot has to be skipped: if both codes are kEscaped, the second slot
    // becomes length_.
    void load() {
        const size_t i = size_t(index_);
        if (d_.gaps[i] == Data::kEscaped) ++escape_;
        length_ = d_.lengths[i] == Data::kEscaped ? d_.escapes[escape_++] : d_.lengths[i];
    }

    const Data& d_;
    qsizetype index_ = -1;
    uint64_t arena_ = 0;
    uint64_t length_ = 0;
    uint64_t escape_ = 0;
};

bool found_in(const Data& d, const ScannedQuery& q, const ArenaWalk& w) {
    return q.needle.isEmpty() ||
           find_bytes(d.arena.get() + w.arena(), w.length(), q.needle.constData(), uint64_t(q.needle.size())) >= 0;
}

uint64_t arena_at(const Data& d, qsizetype i) {
    if (i >= d.count) return d.arena_size;
    ArenaWalk walk(d);
    walk.seek(i);
    return walk.arena();
}

// The entries in [begin, end) of one group that pass, into `out`.
void search_range(const Data& d, const ScannedQuery& q, qsizetype begin, qsizetype end, std::vector<qsizetype>& out) {
    // The range must not be empty, since entry `begin` is read before `end` is looked at.
    ArenaWalk walk(d);
    walk.seek(begin);
    if (q.needle.isEmpty()) {
        for (;;) {
            if (walk.length() >= q.min_length) out.push_back(walk.index());
            if (walk.index() + 1 >= end) return;
            walk.step();
        }
    }
    const uint64_t stop = arena_at(d, end);
    const char* arena = d.arena.get();
    const uint64_t n = uint64_t(q.needle.size());
    // The needle is looked for across the texts of many entries at once, and the walk catches up
    // at a hit, so entries without one cost no test of their own.
    uint64_t pos = walk.arena();
    while (pos + n <= stop) {
        const qint64 hit = find_bytes(arena + pos, stop - pos, q.needle.constData(), n);
        if (hit < 0) return;
        const uint64_t at = pos + uint64_t(hit);
        walk.seek_arena(at);
        // With the texts abc and def, the needle cd is hit at byte 2, but 2 + 2 is past the end of
        // abc at 3, so the search goes on from byte 3.
        if (at + n > walk.end()) {  // runs into the next entry's text
            pos = at + 1;
            continue;
        }
        if (walk.length() >= q.min_length) out.push_back(walk.index());
        if (walk.index() + 1 >= end) return;
        // Going on from the end of the text reports an entry once, however often it holds the
        // needle.
        pos = walk.end();
        walk.step();
    }
}

// The candidates within[first, last) that pass, into `out`.
void test_candidates(const Data& d, const ScannedQuery& q, const QList<qsizetype>& within, qsizetype first,
                     qsizetype last, std::vector<qsizetype>& out) {
    ArenaWalk walk(d);
    // One bisection finds the group of the first candidate; after that the group only moves
    // forward, which relies on `within` being increasing.
    size_t group = first < last ? d.group_of(within[first]) : 0;
    for (qsizetype k = first; k < last; ++k) {
        const qsizetype i = within[k];
        while (group + 1 < d.groups.size() && d.groups[group + 1].first <= i) ++group;
        if (!q.group_passes(d.groups[group])) continue;
        walk.seek(i);
        if (walk.length() >= q.min_length && found_in(d, q, walk)) out.push_back(i);
    }
}

QList<qsizetype> joined(std::vector<std::vector<qsizetype>>& parts) {
    size_t total = 0;
    for (const auto& part : parts) total += part.size();
    QList<qsizetype> rows(static_cast<qsizetype>(total));
    qsizetype* out = rows.data();
    for (auto& part : parts) {
        if (!part.empty()) std::memcpy(out, part.data(), part.size() * sizeof(qsizetype));
        out += part.size();
        std::vector<qsizetype>().swap(part);
    }
    return rows;
}

// Threads for a search over `bytes` of arena: starting one costs about as
// much as searching a few megabytes, so small tables are searched on the
// calling thread alone.
unsigned workers_for_arena(uint64_t bytes) {
    // 20 MiB gives 20 / 8 + 1 = 3 threads if there are as many cores, and anything below 8 MiB
    // gives one. The clamp needs usable_cores() to be at least 1.
    constexpr uint64_t kBytesPerWorker = 8u << 20;
    return unsigned(std::clamp<uint64_t>(bytes / kBytesPerWorker + 1, 1, usable_cores()));
}

// Returns stored entries, not rows, in increasing order. `within` narrows the work but not the
// answer: it must hold every entry that passes, so the paths below that ignore it find the same
// entries.
QList<qsizetype> find_in_scanned(const Data& d, const StringQuery& query, const QList<qsizetype>* within) {
    const ScannedQuery q(query);
    if (q.none) return {};
    if (passes_every_entry(d, q)) {
        QList<qsizetype> every(d.count);
        std::iota(every.begin(), every.end(), qsizetype(0));
        return every;
    }
    // Testing a candidate costs about as much as scanning 64 bytes of arena;
    // with more candidates than that pays for, the whole arena is searched.
    if (within && uint64_t(within->size()) * 64 < d.arena_size) {
        // For an arena of 1,000,000 bytes, 15,624 candidates come to 999,936 and are tested here,
        // while one more sends the search over the whole arena. An empty `within` makes no task
        // and an empty result.
        const size_t tasks = size_t((within->size() + kTaskCandidates - 1) / kTaskCandidates);
        std::vector<std::vector<qsizetype>> parts(tasks);
        const uint64_t average = d.arena_size / uint64_t(d.count);
        parallel_for(tasks, workers_for_arena(uint64_t(within->size()) * average), [&](size_t t) {
            const qsizetype first = qsizetype(t) * kTaskCandidates;
            test_candidates(d, q, *within, first, std::min(within->size(), first + kTaskCandidates), parts[t]);
        });
        return joined(parts);
    }
    // Tasks split at the group borders, so that a task searches one group's
    // stretch of the arena; groups of the wrong encoding are left out.
    struct Range {
        qsizetype begin, end;
    };
    std::vector<Range> ranges;
    for (size_t g = 0; g < d.groups.size(); ++g) {
        if (!q.group_passes(d.groups[g])) continue;
        const qsizetype group_end = g + 1 < d.groups.size() ? d.groups[g + 1].first : d.count;
        for (qsizetype at = d.groups[g].first; at < group_end;) {
            // A range ends at the next multiple of kTaskEntries or at the group's end. With T
            // entries per task, a group from T + 5 to 2T + 10 becomes [T + 5, 2T) and [2T, 2T +
            // 10).
            const qsizetype next = std::min(group_end, (at / kTaskEntries + 1) * kTaskEntries);
            ranges.push_back({at, next});
            at = next;
        }
    }
    std::vector<std::vector<qsizetype>> parts(ranges.size());
    parallel_for(ranges.size(), workers_for_arena(d.arena_size),
                 [&](size_t t) { search_range(d, q, ranges[t].begin, ranges[t].end, parts[t]); });
    return joined(parts);
}

}  // namespace

// On a scanned table `test` may be called from several threads at once and must allow that; on
// records it runs on the calling thread.
QList<qsizetype> find_stored_strings_where(const StringTable& table,
                                           const std::function<bool(const char* text, uint64_t length)>& test) {
    const Data* d = table.data();
    if (!d) return {};
    if (!d->scanned()) {
        QList<qsizetype> rows;
        for (qsizetype i = 0; i < d->entries.size(); ++i) {
            const QByteArray lowered = d->entries[i].value.toLower().toUtf8();
            if (test(lowered.constData(), uint64_t(lowered.size()))) rows.append(i);
        }
        return rows;
    }
    const size_t tasks = size_t((d->count + kTaskEntries - 1) / kTaskEntries);
    std::vector<std::vector<qsizetype>> parts(tasks);
    parallel_for(tasks, workers_for_arena(d->arena_size), [&](size_t t) {
        const qsizetype begin = qsizetype(t) * kTaskEntries;
        const qsizetype end = std::min(d->count, begin + kTaskEntries);
        ArenaWalk walk(*d);
        walk.seek(begin);
        for (;;) {
            if (test(d->arena.get() + walk.arena(), walk.length())) parts[t].push_back(walk.index());
            if (walk.index() + 1 >= end) break;
            walk.step();
        }
    });
    return joined(parts);
}

// Counts the passing rows listing by listing. A listing's rows follow its stored entries one for
// one, so those inside it are counted by bisecting `stored_`, without visiting them; its first and
// last rows can be cut and are judged apart.
StringRows::StringRows(const StringTable& table, QList<qsizetype> stored, const ClippedPasses& clipped_passes) {
    const Data* d = table.data();
    if (!d) return;
    // Rows and entries have the same numbers here. d_ stays null, which is how the other methods
    // tell this form.
    if (!d->scanned() || d->rows_are_stored()) {
        given_ = std::move(stored);
        before_ = {0, given_.size()};
        return;
    }
    d_ = d;
    stored_ = std::move(stored);
    before_.reserve(d->listings.size() + 1);
    edges_.resize(d->listings.size());
    qsizetype passing = 0;
    StringCursor cursor(*d);
    const auto clipped = [&](const Data::Listing& l, qsizetype i) {
        cursor.seek(i);
        const Data::Clipped c = Data::clip(l, cursor.offset(), cursor.length(), cursor.group().unicode ? 2 : 1);
        return c.skipped != 0 || c.length != cursor.length();
    };
    for (size_t k = 0; k < d->listings.size(); ++k) {
        const Data::Listing& l = d->listings[k];
        before_.push_back(passing);
        const qsizetype last = l.stored + l.count - 1;
        uint8_t& e = edges_[k];
        if (clipped(l, l.stored)) e |= 4;
        // A listing of one row is recorded as a clipped first row alone, or the row would be
        // counted twice.
        if (l.count > 1 && clipped(l, last)) e |= 8;
        const auto has = [&](qsizetype i) { return std::binary_search(stored_.begin(), stored_.end(), i); };
        const auto edge_passes = [&](qsizetype i, qsizetype row) { return clipped_passes ? clipped_passes(row) : has(i); };
        if ((e & 4) && edge_passes(l.stored, l.first)) e |= 1;
        if ((e & 8) && edge_passes(last, l.first + l.count - 1)) e |= 2;
        // The rows between the edges, as stored entries [lo, hi). A listing of entries 10 to 14
        // with a clipped first row gives [11, 15); if `stored_` is 10, 12, 14, 20, that adds two,
        // and entry 10 counts by its edge test.
        const qsizetype lo = l.stored + ((e & 4) ? 1 : 0);
        const qsizetype hi = last + 1 - ((e & 8) ? 1 : 0);
        if (lo < hi)
            passing += qsizetype(std::lower_bound(stored_.begin(), stored_.end(), hi) -
                                 std::lower_bound(stored_.begin(), stored_.end(), lo));
        passing += (e & 1 ? 1 : 0) + (e & 2 ? 1 : 0);
    }
    before_.push_back(passing);
    // Holds the data that d_ points into, so the rows stay usable after the table is gone.
    keep_ = table.shared_data();
}

qsizetype StringRows::row(qsizetype k) const {
    if (!d_) return given_[k];
    // `k` must be below size(). The last listing starting at or before k is taken, which passes
    // over listings with no passing row: with before_ at 0, 3, 3, 5, k = 3 falls in listing 2 and
    // not in the empty listing 1.
    const size_t listing = size_t(std::upper_bound(before_.begin(), before_.end() - 1, k) - before_.begin()) - 1;
    const Data::Listing& l = d_->listings[listing];
    const uint8_t e = edges_[listing];
    qsizetype j = k - before_[listing];
    if (e & 1) {
        if (j == 0) return l.first;
        --j;
    }
    const qsizetype lo = l.stored + ((e & 4) ? 1 : 0);
    const auto from = std::lower_bound(stored_.begin(), stored_.end(), lo);
    // Within a listing the order is clipped first row, rows between, clipped last row. j now
    // counts from the rows between, so a j beyond them means the last row.
    const qsizetype interior = qsizetype(std::lower_bound(from, stored_.end(), l.stored + l.count - ((e & 8) ? 1 : 0)) - from);
    if (j < interior) return l.first + (*(from + j) - l.stored);
    return l.first + l.count - 1;  // the clipped last row
}

QList<qsizetype> StringRows::first_rows(qsizetype limit) const {
    const qsizetype n = limit < 0 ? size() : std::min(limit, size());
    if (!d_) return given_.first(n);
    QList<qsizetype> rows;
    rows.reserve(n);
    for (size_t listing = 0; listing + 1 < before_.size() && rows.size() < n; ++listing) {
        if (before_[listing + 1] == before_[listing]) continue;
        const Data::Listing& l = d_->listings[listing];
        const uint8_t e = edges_[listing];
        if (e & 1) rows.append(l.first);
        const auto from = std::lower_bound(stored_.begin(), stored_.end(), l.stored + ((e & 4) ? 1 : 0));
        const auto to = std::lower_bound(from, stored_.end(), l.stored + l.count - ((e & 8) ? 1 : 0));
        for (auto it = from; it != to && rows.size() < n; ++it) rows.append(l.first + (*it - l.stored));
        if ((e & 2) && rows.size() < n) rows.append(l.first + l.count - 1);
    }
    return rows;
}

namespace {

// Tests the text of row `row`, cut as the row shows it, with `test`.
bool clipped_text_passes(const Data& d, qsizetype row, const std::function<bool(const char*, uint64_t)>& test) {
    const Data::Listing& l = d.listings[d.listing_of(row)];
    StringCursor cursor(d);
    cursor.seek(d.stored_of(row, d.listing_of(row)));
    // Clipping works on byte offsets in the source, where a unicode character takes two. Its
    // results count characters, and the arena has one byte for each in either encoding, so they
    // apply to the arena unchanged.
    const Data::Clipped c = Data::clip(l, cursor.offset(), cursor.length(), cursor.group().unicode ? 2 : 1);
    ArenaWalk walk(d);
    walk.seek(cursor.index());
    return test(d.arena.get() + walk.arena() + c.skipped, c.length);
}

}  // namespace

StringRows find_string_rows_where(const StringTable& table,
                                  const std::function<bool(const char* text, uint64_t length)>& test) {
    // Null for an empty table, but the StringRows constructor then returns before it calls the
    // lambda.
    const Data* d = table.data();
    return StringRows(table, find_stored_strings_where(table, test),
                      [&](qsizetype row) { return clipped_text_passes(*d, row, test); });
}

QList<qsizetype> find_strings_where(const StringTable& table,
                                    const std::function<bool(const char* text, uint64_t length)>& test) {
    return find_string_rows_where(table, test).first_rows();
}

StringRows find_string_rows(const StringTable& table, const StringQuery& query, const StringRows* within) {
    const Data* d = table.data();
    if (!d) return {};
    if (!d->scanned() || d->rows_are_stored()) {
        const QList<qsizetype> rows = !d->scanned() ? find_in_entries(d->entries, query, within ? &within->stored() : nullptr)
                                                    : find_in_scanned(*d, query, within ? &within->stored() : nullptr);
        return StringRows(table, rows);
    }
    // Each stored entry is tested once, whatever number of rows shows it; a
    // clipped row only when its entry passes, since its text is part of the entry's.
    const ScannedQuery q(query);
    const QList<qsizetype> stored = find_in_scanned(*d, query, within ? &within->stored() : nullptr);
    // `stored` is copied in rather than moved, because the lambda still bisects it while the
    // constructor runs.
    return StringRows(table, stored, [&](qsizetype row) {
        const size_t listing = d->listing_of(row);
        const qsizetype i = d->stored_of(row, listing);
        if (!std::binary_search(stored.begin(), stored.end(), i)) return false;
        return clipped_text_passes(*d, row, [&](const char* text, uint64_t length) {
            // The cut can remove what made the entry pass: kernel32 shown as nel32 no longer holds
            // ker, and has 5 characters where 6 may be asked.
            return length >= q.min_length &&
                   (q.needle.isEmpty() || find_bytes(text, length, q.needle.constData(), uint64_t(q.needle.size())) >= 0);
        });
    });
}

// A value holding kern also holds ker, so the longer text narrows the shorter; asking for any
// encoding after ascii does not narrow, nor does a lower minimum.
bool StringQuery::narrows(const StringQuery& wider) const {
    return search.toLower().contains(wider.search.toLower()) &&
           (wider.encoding.isEmpty() || wider.encoding == encoding) && min_length >= wider.min_length;
}

bool finds_every_string(const StringTable& table, const StringQuery& query) {
    const Data* d = table.data();
    return !d || passes_every_entry(*d, ScannedQuery(query));
}

QList<qsizetype> find_strings(const StringTable& table, const StringQuery& query, const QList<qsizetype>* within) {
    const Data* d = table.data();
    if (!d) return {};
    if (!d->scanned()) return find_in_entries(d->entries, query, within);
    if (d->rows_are_stored()) return find_in_scanned(*d, query, within);
    if (!within) return find_string_rows(table, query).first_rows();
    // The stored entries behind the rows given.
    QList<qsizetype> stored_within;
    stored_within.reserve(within->size());
    for (const qsizetype row : *within) stored_within.append(d->stored_of(row, d->listing_of(row)));
    // Several rows can show one stored entry, and a later listing can go back to earlier entries,
    // so the list is sorted and freed of duplicates before it serves as candidates.
    std::sort(stored_within.begin(), stored_within.end());
    stored_within.erase(std::unique(stored_within.begin(), stored_within.end()), stored_within.end());
    const StringRows wider(table, std::move(stored_within));
    return find_string_rows(table, query, &wider).first_rows();
}

qint64 find_bytes(const char* text, quint64 size, const char* needle, quint64 n) {
    if (n == 0) return 0;
    if (n > size) return -1;
    // Beyond speed, the compares below leave out the first and last byte and take n - 2, which
    // would wrap around for a single byte.
    if (n == 1) {
        const void* p = std::memchr(text, needle[0], size);
        return p ? qint64(static_cast<const char*>(p) - text) : -1;
    }
    // With 40 bytes and a needle of 4, last_start is 36: SSE2 blocks run at 0 and 16, and the loop
    // at the end tests 32 to 36.
    const quint64 last_start = size - n;
    quint64 i = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[n - 1]);
    // The loads reach text[i + 15 + n - 1] <= text[last_start + n - 1], the final byte.
    for (; i + 15 <= last_start; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + n - 1));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask) {
            // Candidates are taken from the lowest bit up, so the first full match is also the
            // leftmost.
            const unsigned bit = unsigned(__builtin_ctz(mask));
            if (std::memcmp(text + i + bit + 1, needle + 1, n - 2) == 0) return qint64(i + bit);
            mask &= mask - 1;
        }
    }
#endif
    for (; i <= last_start; ++i) {
        if (text[i] == needle[0] && text[i + n - 1] == needle[n - 1] && std::memcmp(text + i + 1, needle + 1, n - 2) == 0)
            return qint64(i);
    }
    return -1;
}

}  // namespace lumen
