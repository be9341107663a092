#include "analysis/entropy_map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "model/analytics.h"
#include "core/concurrency/parallel_for.h"
#include "core/concurrency/stop_request.h"
#include "core/shared_bytes.h"

namespace lumen {

uint64_t entropy_block_size(uint64_t file_size) {
    constexpr uint64_t kBlocks = 256;
    constexpr uint64_t kSmallest = 256;
    return std::max(kSmallest, (file_size + kBlocks - 1) / kBlocks);
}

namespace {

// The terms p * log2(p), p = count / block, of every count a block of
// `block` bytes can have: the full blocks of a map share their size, so a
// term is looked up rather than computed per byte value per block. Each
// term is computed as entropy_from_counts computes it and subtracted in the
// same order, so the entropy is the same to the last bit. Blocks larger
// than kLargest have fewer distinct counts than the table would hold; they
// are computed directly.
class EntropyTerms {
public:
    static constexpr uint64_t kLargest = 1 << 16;

    explicit EntropyTerms(uint64_t block) : block_(block) {
        if (block > kLargest) return;
        terms_.resize(size_t(block) + 1, 0.0);
        for (uint64_t count = 1; count <= block; ++count) {
            const double p = double(count) / double(block);
            terms_[size_t(count)] = p * std::log2(p);
        }
    }

    double entropy(const ByteCounts& counts, uint64_t total) const {
        if (total != block_ || terms_.empty()) return entropy_from_counts(counts, total);
        if (total == 0) return 0.0;
        double entropy = 0.0;
        for (const uint64_t count : counts)
            if (count != 0) entropy -= terms_[size_t(count)];
        return entropy;
    }

private:
    uint64_t block_;
    std::vector<double> terms_;
};

}  // namespace

QList<double> block_entropy(const QByteArray& bytes, uint64_t block_size, const StopToken& stop) {
    block_size = std::max<uint64_t>(block_size, 1);
    const uint64_t size = uint64_t(bytes.size());
    std::vector<double> entropy(size_t((size + block_size - 1) / block_size), 0.0);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const EntropyTerms terms(entropy.size() > 1 ? block_size : 0);
    parallel_for(entropy.size(), workers_for(size), [&](size_t i) {
        if (stop.stop_requested()) return;
        const uint64_t at = uint64_t(i) * block_size;
        const uint64_t n = std::min(block_size, size - at);
        ByteCounts counts{};
        count_bytes(data + at, n, counts);
        entropy[i] = terms.entropy(counts, n);
    });
    return QList<double>(entropy.begin(), entropy.end());
}

namespace {

// The byte counts of sections whose bytes overlap without being the same
// range (slices of one buffer that a hostile section table places a few
// bytes apart, each reaching far): their union is counted once in blocks,
// with the counts up to every block's start, so that a section costs the
// difference of two of those and the blocks cut at its two ends.
class OverlapCounts {
public:
    static constexpr uint64_t kBlock = 16u << 10;

    OverlapCounts(const QByteArray& area, const StopToken& stop)
        : data_(reinterpret_cast<const uint8_t*>(area.constData())), size_(uint64_t(area.size())) {
        const size_t blocks = size_t((size_ + kBlock - 1) / kBlock);
        before_.resize(blocks + 1);
        parallel_for(blocks, workers_for(size_), [&](size_t k) {
            if (stop.stop_requested()) return;
            ByteCounts counts{};
            count_bytes(data_ + k * kBlock, std::min(kBlock, size_ - k * kBlock), counts);
            for (size_t b = 0; b < counts.size(); ++b) before_[k + 1][b] = counts[b];
        });
        for (size_t k = 1; k <= blocks; ++k)
            for (size_t b = 0; b < 256; ++b) before_[k][b] += before_[k - 1][b];
    }

    // The counts of bytes [begin, end) of the union.
    ByteCounts counts(uint64_t begin, uint64_t end) const {
        ByteCounts counts{};
        const uint64_t first = (begin + kBlock - 1) / kBlock, last = end / kBlock;
        if (first >= last) {
            count_bytes(data_ + begin, end - begin, counts);
            return counts;
        }
        for (size_t b = 0; b < 256; ++b) counts[b] = before_[last][b] - before_[first][b];
        count_bytes(data_ + begin, first * kBlock - begin, counts);
        count_bytes(data_ + last * kBlock, end - last * kBlock, counts);
        return counts;
    }

private:
    const uint8_t* data_;
    uint64_t size_;
    std::vector<ByteCounts> before_;
};

// The entropy of every section of `distinct` that overlaps another of them
// in the image, by the union they form; returns the others.
std::vector<qsizetype> overlapping_entropy(const QList<SectionEntry>& sections, const std::vector<qsizetype>& distinct,
                                           std::vector<double>& entropy, const StopToken& stop) {
    std::vector<qsizetype> order;
    for (const qsizetype i : distinct)
        if (shared_buffer(sections[i].data)) order.push_back(i);
    const auto begin_of = [&](qsizetype i) { return sections[i].data.constData(); };
    const auto end_of = [&](qsizetype i) { return sections[i].data.constData() + sections[i].data.size(); };
    std::sort(order.begin(), order.end(), [&](qsizetype x, qsizetype y) {
        const void* bx = shared_buffer(sections[x].data);
        const void* by = shared_buffer(sections[y].data);
        if (bx != by) return std::less<const void*>()(bx, by);
        if (begin_of(x) != begin_of(y)) return std::less<const char*>()(begin_of(x), begin_of(y));
        return std::less<const char*>()(end_of(y), end_of(x));
    });
    std::vector<bool> done(size_t(sections.size()));
    for (size_t k = 0; k < order.size();) {
        const void* buffer = shared_buffer(sections[order[k]].data);
        const char* begin = begin_of(order[k]);
        const char* end = end_of(order[k]);
        size_t last = k + 1;
        while (last < order.size() && shared_buffer(sections[order[last]].data) == buffer &&
               std::less<const char*>()(begin_of(order[last]), end)) {
            end = std::max(end, end_of(order[last]), std::less<const char*>());
            ++last;
        }
        if (last - k > 1) {
            const OverlapCounts counts(grown_slice(sections[order[k]].data, uint64_t(end - begin)), stop);
            parallel_for(last - k, workers_for(uint64_t(last - k) * OverlapCounts::kBlock), [&](size_t m) {
                if (stop.stop_requested()) return;
                const qsizetype i = order[k + m];
                const uint64_t from = uint64_t(begin_of(i) - begin);
                const uint64_t size = uint64_t(sections[i].data.size());
                entropy[size_t(i)] = entropy_from_counts(counts.counts(from, from + size), size);
            });
            for (size_t m = k; m < last; ++m) done[size_t(order[m])] = true;
        }
        k = last;
    }
    std::vector<qsizetype> rest;
    for (const qsizetype i : distinct)
        if (!done[size_t(i)]) rest.push_back(i);
    return rest;
}

}  // namespace

QList<SectionEntropy> section_entropy(const QList<SectionEntry>& sections, const StopToken& stop) {
    // Sections whose headers describe the same bytes (one slice of the image)
    // are counted once: a table that repeats one range thousands of times
    // costs one count of it.
    std::vector<qsizetype> counted_as(size_t(sections.size()));
    std::vector<qsizetype> distinct;
    std::map<std::pair<const char*, qsizetype>, qsizetype> first_with;
    for (qsizetype i = 0; i < sections.size(); ++i) {
        const QByteArray& data = sections[i].data;
        const auto known = first_with.emplace(std::make_pair(data.constData(), data.size()), i);
        counted_as[size_t(i)] = known.first->second;
        if (known.second) distinct.push_back(i);
    }
    std::vector<double> entropy(size_t(sections.size()), 0.0);
    distinct = overlapping_entropy(sections, distinct, entropy, stop);
    // Counted in pieces, so that one large section spreads over the workers
    // too; a section of one piece has its entropy worked out by its task,
    // so no counts are kept per section.
    constexpr uint64_t kPiece = 4u << 20;
    struct Piece {
        qsizetype section;
        uint64_t at;
        uint64_t size;
    };
    std::vector<Piece> pieces;
    uint64_t total = 0;
    for (const qsizetype i : distinct) {
        const uint64_t size = uint64_t(sections[i].data.size());
        total += size;
        for (uint64_t at = 0; at < size; at += kPiece) pieces.push_back({i, at, std::min(kPiece, size - at)});
    }
    std::map<size_t, ByteCounts> split_counts;  // pieces of sections larger than one piece
    for (size_t k = 0; k < pieces.size(); ++k)
        if (uint64_t(sections[pieces[k].section].data.size()) > kPiece) split_counts[k] = ByteCounts{};
    parallel_for(pieces.size(), workers_for(total), [&](size_t k) {
        const Piece& p = pieces[k];
        if (stop.stop_requested()) return;
        const auto* data = reinterpret_cast<const uint8_t*>(sections[p.section].data.constData()) + p.at;
        const auto split = split_counts.find(k);
        if (split != split_counts.end()) {
            count_bytes(data, p.size, split->second);
            return;
        }
        ByteCounts counts{};
        count_bytes(data, p.size, counts);
        entropy[size_t(p.section)] = entropy_from_counts(counts, p.size);
    });
    ByteCounts sum{};
    for (auto it = split_counts.begin(); it != split_counts.end(); ++it) {
        const qsizetype section = pieces[it->first].section;
        for (size_t b = 0; b < sum.size(); ++b) sum[b] += it->second[b];
        const auto next = std::next(it);
        if (next == split_counts.end() || pieces[next->first].section != section) {
            entropy[size_t(section)] = entropy_from_counts(sum, uint64_t(sections[section].data.size()));
            sum = ByteCounts{};
        }
    }
    QList<SectionEntropy> rows;
    rows.reserve(sections.size());
    for (qsizetype i = 0; i < sections.size(); ++i) {
        const SectionEntry& s = sections[i];
        rows.append({s.name, s.raw_data_offset, uint64_t(s.data.size()), entropy[size_t(counted_as[size_t(i)])],
                     s.is_writable() && s.is_executable()});
    }
    return rows;
}

qsizetype EntropyMap::block_at(uint64_t offset) const {
    if (block_size == 0 || offset >= file_size) return -1;
    const uint64_t index = offset / block_size;
    return index < uint64_t(blocks.size()) ? qsizetype(index) : -1;
}

}  // namespace lumen
