// The rows of a searchable record table and the search text they were found
// for. A new text whose lower-cased form holds the old one can only narrow
// the rows, so only those are tested again; long lists are tested on worker
// threads. Each call builds nothing per record but the indices it keeps.
#pragma once

#include <QList>
#include <QString>
#include <algorithm>
#include <vector>

#include "engines/text_match.h"
#include "core/concurrency/parallel_for.h"

namespace lumen {

class RecordSearch {
public:
    // Forgets the rows: the next search tests every record.
    void reset() { valid_ = false; }

    // The indices in [0, count) of the records for which
    // test(index, search) holds, in increasing order.
    template <class Test>
    const QList<qsizetype>& find(const QString& text, qsizetype count, Test test) {
        const QString lowered = text.toLower();
        const bool narrows = valid_ && lowered.contains(lowered_);
        const qsizetype candidates = narrows ? rows_.size() : count;
        // Read through a const reference: the rows are shared with the table
        // model, and a non-const access on a worker would copy them.
        const QList<qsizetype>& shown = rows_;
        const SearchText search(text);
        constexpr qsizetype kSlice = 4096;
        // Below this many records one thread is quicker than starting others.
        constexpr qsizetype kThreadedFrom = 32768;
        const size_t slices = size_t((candidates + kSlice - 1) / kSlice);
        std::vector<std::vector<qsizetype>> parts(slices);
        parallel_for(slices, candidates < kThreadedFrom ? 1u : workers_for(uint64_t(candidates) << 8), [&](size_t s) {
            const qsizetype first = qsizetype(s) * kSlice;
            const qsizetype last = std::min(candidates, first + kSlice);
            for (qsizetype k = first; k < last; ++k) {
                const qsizetype i = narrows ? shown[k] : k;
                if (test(i, search)) parts[s].push_back(i);
            }
        });
        QList<qsizetype> rows;
        size_t total = 0;
        for (const auto& part : parts) total += part.size();
        rows.reserve(qsizetype(total));
        for (const auto& part : parts)
            for (qsizetype i : part) rows.append(i);
        rows_ = std::move(rows);
        lowered_ = lowered;
        valid_ = true;
        return rows_;
    }

private:
    QList<qsizetype> rows_;
    QString lowered_;
    bool valid_ = false;
};

}  // namespace lumen
