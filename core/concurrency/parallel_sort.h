// A stable sort that spreads over worker threads: runs sorted side by side,
// then merged pairwise, the merges of each round side by side. Equal
// elements keep their order, so the result is std::stable_sort's for any
// number of workers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/concurrency/parallel_for.h"

namespace lumen {

// Sorts `items` by `less` (a strict weak order) on up to `workers` threads.
// Holds a second buffer of the size of `items` while it merges.
template <class T, class Less>
void parallel_stable_sort(std::vector<T>& items, unsigned workers, Less less) {
    constexpr size_t kLeastRun = size_t(1) << 14;  // below this, a thread costs more than it saves
    const size_t n = items.size();
    const size_t runs = std::min<size_t>(workers, n / kLeastRun);
    if (runs <= 1) {
        std::stable_sort(items.begin(), items.end(), less);
        return;
    }
    std::vector<size_t> bounds(runs + 1);
    for (size_t k = 0; k <= runs; ++k) bounds[k] = n * k / runs;
    parallel_for(runs, workers, [&](size_t k) {
        std::stable_sort(items.begin() + std::ptrdiff_t(bounds[k]), items.begin() + std::ptrdiff_t(bounds[k + 1]),
                         less);
    });
    std::vector<T> buffer(n);
    std::vector<T>* from = &items;
    std::vector<T>* to = &buffer;
    while (bounds.size() > 2) {
        const size_t pairs = bounds.size() / 2;  // runs after this round, the last maybe copied alone
        parallel_for(pairs, workers, [&](size_t p) {
            const auto at = [](std::vector<T>* v, size_t i) { return v->begin() + std::ptrdiff_t(i); };
            const size_t a = bounds[2 * p], b = bounds[2 * p + 1];
            if (2 * p + 2 < bounds.size())
                std::merge(at(from, a), at(from, b), at(from, b), at(from, bounds[2 * p + 2]), at(to, a), less);
            else
                std::copy(at(from, a), at(from, b), at(to, a));
        });
        std::vector<size_t> merged;
        for (size_t k = 0; k < bounds.size(); k += 2) merged.push_back(bounds[k]);
        if (merged.back() != n) merged.push_back(n);
        bounds = std::move(merged);
        std::swap(from, to);
    }
    if (from != &items) items.swap(buffer);
}

}  // namespace lumen
