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
// the same bytes) is stored once and shown as rows of each. The stored
// entries whose lower-cased value passes `test`, each tested once, in
// increasing order; then how many rows show them and which (increasing row
// order, at most `limit` when it is not negative). Stored and row indices
// are the same for a table in which no buffer repeats another.
QList<qsizetype> find_stored_strings_where(const StringTable& table,
                                           const std::function<bool(const char* text, uint64_t length)>& test);
qsizetype count_rows_of_stored(const StringTable& table, const QList<qsizetype>& stored);
QList<qsizetype> rows_of_stored(const StringTable& table, const QList<qsizetype>& stored, qsizetype limit = -1);

// Position of the first occurrence of needle[0, n) in text[0, size), or -1.
// SSE2 where available: 16 positions at a time are screened by the needle's
// first and last byte before a full compare.
qint64 find_bytes(const char* text, quint64 size, const char* needle, quint64 n);

}  // namespace lumen
