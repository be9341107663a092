// The search of a record list: the indices of the records that pass a test,
// either of every record or of those found by a wider search, so that a
// narrower search tests only those again. Long lists are tested on worker
// threads; nothing is built per record but the indices kept.
#pragma once

#include <QList>
#include <algorithm>
#include <vector>

#include "core/concurrency/parallel_for.h"

namespace lumen {

// The indices of the records for which test(index) holds, in increasing
// order: of the records 0 .. count - 1, or with `within` (increasing
// indices) of those only.
template <class Test>
QList<qsizetype> find_records(qsizetype count, const QList<qsizetype>* within, Test test) {
    const qsizetype candidates = within ? within->size() : count;
    constexpr qsizetype kSlice = 4096;
    // Below this many records one thread is quicker than starting others.
    constexpr qsizetype kThreadedFrom = 32768;
    const size_t slices = size_t((candidates + kSlice - 1) / kSlice);
    std::vector<std::vector<qsizetype>> parts(slices);
    parallel_for(slices, candidates < kThreadedFrom ? 1u : workers_for(uint64_t(candidates) << 8), [&](size_t s) {
        const qsizetype first = qsizetype(s) * kSlice;
        const qsizetype last = std::min(candidates, first + kSlice);
        for (qsizetype k = first; k < last; ++k) {
            // Read through a const pointer: the rows are shared with the
            // table model, and a non-const access on a worker would copy them.
            const qsizetype i = within ? within->at(k) : k;
            if (test(i)) parts[s].push_back(i);
        }
    });
    QList<qsizetype> rows;
    size_t total = 0;
    for (const auto& part : parts) total += part.size();
    rows.reserve(qsizetype(total));
    for (const auto& part : parts)
        for (qsizetype i : part) rows.append(i);
    return rows;
}

}  // namespace lumen
