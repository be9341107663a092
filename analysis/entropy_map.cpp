#include "analysis/entropy_map.h"

#include <cmath>
#include <map>
#include <vector>

#include "model/analytics.h"
#include "core/concurrency/parallel_for.h"
#include "core/concurrency/stop_request.h"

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
    std::vector<double> entropy(size_t(sections.size()), 0.0);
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
