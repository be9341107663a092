// The strings filter: which entries of a StringTable have at least a given
// number of characters, a given encoding and a search text in their
// lower-cased value. On a scanned table the search runs over the lower-cased
// arena with a vectorised substring search on worker threads, and builds
// nothing per entry but the indices it returns.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "model/string_table.h"

namespace lumen {

struct StringQuery {
    // Lower-cased, then looked for in the lower-cased value; not trimmed.
    // An empty text is found in every value.
    QString search;
    // "ascii" or "unicode", compared with the entry's encoding; empty for any.
    QString encoding;
    // Characters of the value, a surrogate pair counting as one.
    qsizetype min_length = 0;

    // Whether every entry this query passes also passes `wider`, so that
    // its result is found among the result of `wider`.
    bool narrows(const StringQuery& wider) const;
};

// Whether every entry passes without one being tested: a scanned table
// whose shortest entry is long enough, with no text and no encoding asked
// (or an empty table). A view then needs no list of them.
bool finds_every_string(const StringTable& table, const StringQuery& query);

// Indices of the entries that pass, in increasing order. With `within`
// (increasing indices holding every entry that passes), only those are tested.
QList<qsizetype> find_strings(const StringTable& table, const StringQuery& query,
                              const QList<qsizetype>* within = nullptr);

// Indices of the entries whose lower-cased value passes `test(text, length)`
// (its bytes, one per character), in increasing order. On a scanned table the
// arena is walked on worker threads and no entry is made.
QList<qsizetype> find_strings_where(const StringTable& table,
                                    const std::function<bool(const char* text, uint64_t length)>& test);

// A byte range that several buffers share (sections whose headers describe
// the same or overlapping bytes) is stored once and shown as rows of each.
// The stored entries whose lower-cased value passes `test`, each tested
// once, in increasing order. Stored and row indices are the same for a
// table in which no buffer overlaps another.
QList<qsizetype> find_stored_strings_where(const StringTable& table,
                                           const std::function<bool(const char* text, uint64_t length)>& test);

// The rows that show the stored entries `stored` (increasing), held as
// those entries and a count per listing, so that its size follows the
// distinct strings, not the rows (a section table whose every header covers
// the whole file lists its names once per header: billions of rows). A row
// that shows its entry cut at its section's edges passes by `clipped_passes`
// instead; without it, by its entry.
class StringRows {
public:
    using ClippedPasses = std::function<bool(qsizetype row)>;

    StringRows() = default;
    StringRows(const StringTable& table, QList<qsizetype> stored, const ClippedPasses& clipped_passes = {});

    qsizetype size() const { return before_.empty() ? 0 : before_.back(); }
    bool isEmpty() const { return size() == 0; }
    // The row of the k-th that passes, in increasing row order.
    qsizetype row(qsizetype k) const;
    // The first `limit` rows (every row when negative).
    QList<qsizetype> first_rows(qsizetype limit = -1) const;
    // The stored entries behind the rows (the rows, where they are the same).
    const QList<qsizetype>& stored() const { return d_ ? stored_ : given_; }

private:
    std::shared_ptr<const StringTable::Data> keep_;
    const StringTable::Data* d_ = nullptr;
    QList<qsizetype> stored_;
    std::vector<qsizetype> before_;   // per listing: the passing rows of the listings before it; one more at the end
    std::vector<uint8_t> edges_;      // per listing: 1 its first row passes as clipped, 2 its last, 4 first clipped, 8 last clipped
    QList<qsizetype> given_;          // a table made from records: the rows themselves
};

// The rows of `table` that pass the test of find_stored_strings_where, clipped
// rows tested on their own text, in increasing order.
StringRows find_string_rows_where(const StringTable& table,
                                  const std::function<bool(const char* text, uint64_t length)>& test);

// The rows that pass `query`, as find_strings lists them; `within`, when
// given, holds every row that passes (a wider query's result).
StringRows find_string_rows(const StringTable& table, const StringQuery& query, const StringRows* within = nullptr);

// Position of the first occurrence of needle[0, n) in text[0, size), or -1.
// SSE2 where available: 16 positions at a time are screened by the needle's
// first and last byte before a full compare.
qint64 find_bytes(const char* text, quint64 size, const char* needle, quint64 n);

}  // namespace lumen
