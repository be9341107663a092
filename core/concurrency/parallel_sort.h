// A stable sort that spreads over worker threads: runs sorted side by side,
// then merged pairwise, each round's merges cut into pieces merged side by
// side. Equal
// elements keep their order, so the result is std::stable_sort's for any
// number of workers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/concurrency/pages_ahead.h"
#include "core/concurrency/parallel_for.h"

namespace lumen {

namespace detail {

// How many of the first `d` elements of the stable merge of a[0, na) and
// b[0, nb) come from a (equal elements: a's first).
template <class It, class Less>
size_t merge_split(size_t d, It a, size_t na, It b, size_t nb, Less& less) {
    size_t low = d > nb ? d - nb : 0, high = std::min(d, na);
    while (low < high) {
        const size_t i = low + (high - low) / 2;
        if (!less(b[std::ptrdiff_t(d - i - 1)], a[std::ptrdiff_t(i)])) low = i + 1;
        else high = i;
    }
    return low;
}

}  // namespace detail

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
    std::vector<T> buffer;
    grow_with_pages_ahead(buffer, n);
    std::vector<T>* from = &items;
    std::vector<T>* to = &buffer;
    // A piece of a merge round: from[a, a_end) and from[b, b_end) merged to to[a + b - first_b ...].
    struct Piece {
        size_t a, a_end, b, b_end, out;
    };
    while (bounds.size() > 2) {
        // Each merge of two runs is cut into pieces of about an equal share
        // of the whole, merged side by side.
        const size_t share = std::max(kLeastRun, n / workers);
        std::vector<Piece> pieces;
        for (size_t k = 0; k + 1 < bounds.size(); k += 2) {
            const size_t first = bounds[k], middle = bounds[k + 1];
            const size_t last = k + 2 < bounds.size() ? bounds[k + 2] : middle;
            const auto a = from->begin() + std::ptrdiff_t(first), b = from->begin() + std::ptrdiff_t(middle);
            const size_t na = middle - first, nb = last - middle;
            size_t taken_a = 0;
            for (size_t d = 0; d < na + nb;) {
                const size_t next = std::min(na + nb, d + share);
                const size_t next_a = detail::merge_split(next, a, na, b, nb, less);
                pieces.push_back({first + taken_a, first + next_a, middle + (d - taken_a), middle + (next - next_a),
                                  first + d});
                taken_a = next_a;
                d = next;
            }
        }
        parallel_for(pieces.size(), workers, [&](size_t p) {
            const Piece& piece = pieces[p];
            const auto at = [](std::vector<T>* v, size_t i) { return v->begin() + std::ptrdiff_t(i); };
            std::merge(at(from, piece.a), at(from, piece.a_end), at(from, piece.b), at(from, piece.b_end),
                       at(to, piece.out), less);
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
