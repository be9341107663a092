/*
 * Sorts members into groups whose paths could collide, then hands whole groups to worker threads,
 * so colliding members keep their table order while the others run in parallel. Before writing a
 * member, a worker reserves its memory from a shared budget and waits while too little is left.
 * Outcomes go into a vector sized beforehand with one slot per member, so workers store them
 * without a lock.
 */
#include "bundle/extract_all.h"

#include <QHash>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <utility>

#include "core/concurrency/parallel_for.h"

namespace lumen {
namespace {

// Bytes all workers together may hold; a member that needs more runs alone.
constexpr qint64 kBytesInFlight = qint64(512) << 20;

class MemoryBudget {
public:
    explicit MemoryBudget(qint64 limit) : limit_(limit) {}

    qint64 acquire(qint64 bytes) {
        // A request above the limit is cut down to it, or the wait below would never end: 800 MiB
        // becomes 512 MiB and is granted once nothing is in use. Callers must release the returned
        // amount, not the one they asked for.
        bytes = std::clamp<qint64>(bytes, 0, limit_);
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [&] { return in_use_ + bytes <= limit_; });
        in_use_ += bytes;
        return bytes;
    }
    void release(qint64 bytes) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            in_use_ -= bytes;
        }
        // Waiters want different amounts, so all are woken; waking one might pick a request that
        // still does not fit while a smaller one sleeps on.
        freed_.notify_all();
    }

private:
    const qint64 limit_;
    qint64 in_use_ = 0;
    std::mutex mutex_;
    std::condition_variable freed_;
};

// Holds a reservation for the length of a scope and gives it back on every way out. A copy would
// release the same bytes twice, hence the deleted copy operations.
class Grant {
public:
    Grant(MemoryBudget& budget, qint64 bytes) : budget_(budget), bytes_(budget.acquire(bytes)) {}
    ~Grant() { budget_.release(bytes_); }
    Grant(const Grant&) = delete;
    Grant& operator=(const Grant&) = delete;

private:
    MemoryBudget& budget_;
    qint64 bytes_;
};

QString component_key(const QString& component) {
    qsizetype end = component.size();
    while (end > 0 && (component[end - 1] == QLatin1Char('.') || component[end - 1] == QLatin1Char(' '))) --end;
    // "Read.me. " becomes "Read.me", but a name made only of dots and spaces is kept whole, so it
    // does not turn into an empty key.
    const QString kept = end > 0 ? component.left(end) : component;
    return kept.normalized(QString::NormalizationForm_KC).toCaseFolded();
}

class DisjointSets {
public:
    explicit DisjointSets(qsizetype size) : parent_(size_t(size)) { std::iota(parent_.begin(), parent_.end(), 0); }
    qsizetype find(qsizetype i) {
        while (parent_[size_t(i)] != i) {
            // Points each visited entry at its grandparent, which shortens the chain for later
            // look-ups.
            parent_[size_t(i)] = parent_[size_t(parent_[size_t(i)])];
            i = parent_[size_t(i)];
        }
        return i;
    }
    void unite(qsizetype a, qsizetype b) {
        a = find(a);
        b = find(b);
        if (a != b) parent_[size_t(std::max(a, b))] = std::min(a, b);
    }

private:
    std::vector<qsizetype> parent_;
};

}  // namespace

std::vector<std::vector<qsizetype>> path_groups(const QList<QStringList>& components) {
    // A tree of path components. Each node knows the member whose file it is,
    // if any, and until then the members whose paths pass through it.
    struct Node {
        qsizetype file = -1;
        std::vector<qsizetype> passing;
    };
    std::vector<Node> nodes(1);
    QHash<QPair<qsizetype, QString>, qsizetype> children;
    DisjointSets sets(components.size());
    for (qsizetype member = 0; member < components.size(); ++member) {
        qsizetype node = 0;
        for (qsizetype depth = 0; depth < components[member].size(); ++depth) {
            const auto key = qMakePair(node, component_key(components[member][depth]));
            auto child = children.constFind(key);
            if (child == children.cend()) {
                child = children.insert(key, qsizetype(nodes.size()));
                nodes.emplace_back();
            }
            node = *child;
            // Taken only after emplace_back, which may move the nodes and would leave an earlier
            // reference dangling.
            Node& here = nodes[size_t(node)];
            const bool last = depth + 1 == components[member].size();
            // With "a/b", "a" and "a/c", member 0 passes through "a", member 1 claims it as a file
            // and joins 0, and member 2 meets that file and joins too. Without the plain "a", the
            // other two merely share a directory and stay in separate groups.
            if (here.file >= 0) {
                sets.unite(member, here.file);
            } else if (!last) {
                here.passing.push_back(member);
            } else {
                here.file = member;
                for (qsizetype other : here.passing) sets.unite(member, other);
                here.passing = {};
            }
        }
    }
    std::vector<std::vector<qsizetype>> groups;
    std::vector<qsizetype> group_of(size_t(components.size()), -1);
    for (qsizetype member = 0; member < components.size(); ++member) {
        const qsizetype root = sets.find(member);
        // Members are visited in ascending order, so a group is created at its smallest member and
        // filled in table order.
        if (group_of[size_t(root)] < 0) {
            group_of[size_t(root)] = qsizetype(groups.size());
            groups.emplace_back();
        }
        groups[size_t(group_of[size_t(root)])].push_back(member);
    }
    return groups;
}

std::vector<MemberWrite> extract_all_members(const PyInstallerExtractor& reader,
                                              const QList<PyInstallerEntry>& entries,
                                              const QList<QStringList>& components, ExtractionDirectory& directory) {
    std::vector<MemberWrite> results(size_t(entries.size()));
    const std::vector<std::vector<qsizetype>> groups = path_groups(components);
    MemoryBudget budget(kBytesInFlight);
    const unsigned workers = usable_cores();
    parallel_for(groups.size(), workers, [&](size_t group) {
        for (qsizetype member : groups[group]) {
            // Held until the member is written, so the budget covers the whole read, inflate and
            // write.
            const Grant grant(budget, reader.memory_for(entries[member]));
            MemberFile file(directory, components[member]);
            results[size_t(member)] = reader.write_member(entries[member], file);
        }
    });
    return results;
}

}  // namespace lumen
