/*
 * Decodes the code reachable from a set of seeds, on one or more workers. Each worker takes starts
 * from a shared queue, follows fall-through, jumps and branches itself, and hands call targets
 * back to the queue. An atomic bitmap settles which worker handles an instruction start; it lasts
 * as long as the InstructionWalk, so a later run adds only what earlier ones did not reach.
 * Workers collect results separately, and these are merged and sorted after all have finished.
 * Without Capstone, run does nothing.
 */
#include "code/instruction_walk.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "code/linear_cache.h"
#include "core/concurrency/parallel_for.h"
#include "core/concurrency/parallel_sort.h"

#ifdef LUMEN_HAVE_CAPSTONE
#include "code/instruction_semantics.h"
#include "engines/x86_decoder.h"
#endif

namespace lumen::code {

// One bit per byte of every region: set once an instruction start there is
// claimed for decoding.
struct InstructionWalk::Shared {
    std::vector<std::vector<std::atomic<uint64_t>>> claims;  // per region
    // Counts over all runs of this walk, in steps of 4096 claims by one worker.
    std::atomic<uint64_t> decoded{0};

    // `last`: the region the previous claim of the caller found, tried first.
    bool claim(const CodeImage& image, uint32_t rva, const CodeRegion*& last) {
        // On success `last` is the region holding `rva`, and run relies on that to find the
        // instruction's bytes.
        const CodeRegion* region =
            last && rva >= last->rva && rva < last->end() ? last : (last = image.region_of(rva));
        if (!region) return false;
        const uint32_t at = rva - region->rva;
        // The pointer difference is the region's index, so `region` must point into the image's
        // own list. Byte offset 130 falls in word 2, bit 2.
        auto& word = claims[size_t(region - image.regions().data())][at / 64];
        const uint64_t bit = uint64_t(1) << (at % 64);
        if (word.load(std::memory_order_relaxed) & bit) return false;
        // fetch_or returns the old word, so of two workers racing for one start only the one that
        // saw the bit clear wins. Relaxed order is enough because the bit publishes no other data.
        return !(word.fetch_or(bit, std::memory_order_relaxed) & bit);
    }
    bool is_claimed(const CodeImage& image, uint32_t rva) const {
        const CodeRegion* region = image.region_of(rva);
        return region && is_claimed(image, *region, rva);
    }
    bool is_claimed(const CodeImage& image, const CodeRegion& region, uint32_t rva) const {
        const uint32_t at = rva - region.rva;
        return claims[size_t(&region - image.regions().data())][at / 64].load(std::memory_order_relaxed) &
               (uint64_t(1) << (at % 64));
    }
};

InstructionWalk::InstructionWalk(const CodeImage& image, uint64_t max_instructions)
    : image_(image), max_instructions_(max_instructions), shared_(std::make_unique<Shared>()) {
    shared_->claims.reserve(image.regions().size());
    // The extra word covers a last partial group of 64 bytes. The words are built in place, as
    // atomics cannot be copied.
    for (const CodeRegion& region : image.regions())
        shared_->claims.emplace_back(size_t(region.bytes.size()) / 64 + 1);
}

InstructionWalk::~InstructionWalk() = default;

bool InstructionWalk::claimed(uint32_t rva) const { return shared_->is_claimed(image_, rva); }
bool InstructionWalk::claimed(const CodeRegion& region, uint32_t rva) const {
    return shared_->is_claimed(image_, region, rva);
}

#ifdef LUMEN_HAVE_CAPSTONE
namespace {

// The starts waiting to be walked, shared by the workers: a worker takes
// a share of them, walks what they reach through jumps and branches itself,
// and hands the call targets it finds back here for any worker to take.
class StartQueue {
public:
    StartQueue(std::vector<uint32_t> starts, unsigned workers) : starts_(std::move(starts)), workers_(workers) {
        // Shares are cut from the end and each worker pops from the end of its list, so reversing
        // makes earlier seeds go first: a, b, c is stored as c, b, a, and a is walked first.
        std::reverse(starts_.begin(), starts_.end());
    }
    // Appends to `into` a share of the starts left, at least one; false
    // once every worker is idle and none is left.
    bool take(std::vector<uint32_t>& into) {
        std::unique_lock<std::mutex> lock(mutex_);
        // A worker that asks has nothing left to do and counts as idle, so enter must come before
        // the first take.
        --busy_;
        for (;;) {
            if (!starts_.empty()) {
                // With 4 workers, 800 starts give a share of 50. Ten starts would give 0, raised
                // to 1, and 10000 would give 625, held to 64 so that one worker does not take too
                // much.
                const size_t share = std::clamp<size_t>(starts_.size() / (size_t(workers_) * 4), 1, 64);
                into.insert(into.end(), starts_.end() - std::ptrdiff_t(share), starts_.end());
                starts_.resize(starts_.size() - share);
                ++busy_;
                return true;
            }
            // With the queue empty and nobody busy, no new start can appear. The sleeping workers
            // are woken to find this out too.
            if (busy_ == 0 || ended_) {
                ended_ = true;
                ready_.notify_all();
                return false;
            }
            ++waiting_;
            ready_.wait(lock);
            --waiting_;
        }
    }
    void give(std::vector<uint32_t>& starts) {
        if (starts.empty()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        starts_.insert(starts_.end(), starts.begin(), starts.end());
        if (waiting_) {
            if (starts.size() == 1) ready_.notify_one();
            else ready_.notify_all();
        }
        starts.clear();
    }
    // Read without the lock, so the answer may be out of date; that only shifts when starts are
    // handed over, not whether they are.
    bool someone_waits() const { return waiting_.load(std::memory_order_relaxed) != 0; }
    // A worker begins busy, so that the queue does not end before it asks.
    void enter() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++busy_;
    }
    void end_all() {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        starts_.clear();
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<uint32_t> starts_;
    const unsigned workers_;
    int busy_ = 0;
    std::atomic<int> waiting_{0};
    bool ended_ = false;
};

}  // namespace

void InstructionWalk::run(const std::vector<uint32_t>& seeds, unsigned workers, const StopToken& stop,
                          WalkOutput& out, const LinearCache* cache) {
    StartQueue queue(seeds, std::max(1u, workers));
    std::atomic<bool> cut{false}, stopped{false};
    std::vector<WalkOutput> parts(std::max(1u, workers));
    const uint64_t base = image_.base();
    Shared& shared = *shared_;

    auto work = [&](size_t k) {
        WalkOutput& part = parts[k];
        X86Decoder decoder(image_.x64(), true);
        if (!decoder.ok()) return;  // the other workers take the starts
        queue.enter();
        std::vector<uint32_t> pending;  // this worker's own flow targets
        std::vector<uint32_t> found;    // call targets for the queue
        LinearCache::Hint hint;
        const CodeRegion* region = nullptr;  // of the last instruction claimed
        uint64_t since_check = 0;
        while (queue.take(pending)) {
            while (!pending.empty()) {
                uint32_t at = pending.back();
                pending.pop_back();
                // Fall through from `at` while the instructions are new.
                while (shared.claim(image_, at, region)) {
                    // The stop token and the bound are checked only at every 4096th claim of a
                    // worker, and the others notice the flags at their own next check, so the walk
                    // can pass max_instructions_ by some thousands.
                    if (++since_check == 4096) {
                        since_check = 0;
                        if (stop.stop_requested()) stopped = true;
                        if (shared.decoded.fetch_add(4096, std::memory_order_relaxed) + 4096 > max_instructions_)
                            cut = true;
                        if (stopped || cut) {
                            queue.end_all();
                            pending.clear();
                            break;
                        }
                    }
                    Instruction insn;
                    // A cached record is gathered from the cache afterwards.
                    if (const Instruction* cached = cache ? cache->find(at, hint) : nullptr) {
                        insn = *cached;
                    } else {
                        insn.rva = at;
                        const uint8_t* code =
                            reinterpret_cast<const uint8_t*>(region->bytes.constData()) + (at - region->rva);
                        size_t size = size_t(region->end() - at);
                        uint64_t address = base + at;
                        if (!decoder.next(code, size, address)) {
                            // The start stays claimed, so these bytes are not tried again and
                            // claimed() answers true for them. The lowest such RVA is kept.
                            if (part.undecodable++ == 0 || at < part.first_undecodable) part.first_undecodable = at;
                            break;
                        }
                        describe_instruction(decoder.insn(), image_, insn, part.references);
                        part.instructions.push_back(insn);
                    }
                    switch (insn.flow) {
                    case Flow::jump:
                    case Flow::branch:
                        if (image_.executable(insn.target)) pending.push_back(insn.target);
                        break;
                    case Flow::call:
                    case Flow::call_stop:
                        if (image_.executable(insn.target)) {
                            // Every call is recorded here, repeats included, but only unclaimed
                            // targets are queued. A target queued twice does no harm, as the
                            // second claim fails.
                            part.call_targets.push_back(insn.target);
                            if (!shared.is_claimed(image_, insn.target)) found.push_back(insn.target);
                        }
                        break;
                    default: break;
                    }
                    if (!insn.falls_through()) break;
                    at = insn.end();
                }
                // Handing over in batches of 64 saves locking, but a waiting worker gets even a
                // single start at once.
                if (found.size() >= 64 || (!found.empty() && queue.someone_waits())) queue.give(found);
            }
            // Must come before the next take, which marks this worker idle: the queue could
            // otherwise end while starts are still held here.
            queue.give(found);
        }
    };
    const unsigned threads = unsigned(parts.size());
    if (threads <= 1) {
        work(0);
    } else {
        parallel_for(threads, threads, work);
    }

    size_t instructions = out.instructions.size(), references = out.references.size(), calls = out.call_targets.size();
    for (const WalkOutput& part : parts) {
        instructions += part.instructions.size();
        references += part.references.size();
        calls += part.call_targets.size();
    }
    out.instructions.reserve(instructions);
    out.references.reserve(references);
    out.call_targets.reserve(calls);
    for (WalkOutput& part : parts) {
        out.instructions.insert(out.instructions.end(), part.instructions.begin(), part.instructions.end());
        out.references.insert(out.references.end(), part.references.begin(), part.references.end());
        out.call_targets.insert(out.call_targets.end(), part.call_targets.begin(), part.call_targets.end());
        // Tests the count before this part is added to it, since a count of 0 means
        // first_undecodable is not yet set.
        if (part.undecodable && (out.undecodable == 0 || part.first_undecodable < out.first_undecodable))
            out.first_undecodable = part.first_undecodable;
        out.undecodable += part.undecodable;
        // Frees each part once copied, to limit how much is held twice.
        part = WalkOutput();
    }
    // Sorts everything in `out`, including instructions from earlier runs. References and call
    // targets stay in worker order, which can differ from run to run.
    parallel_stable_sort(out.instructions, threads,
                         [](const Instruction& a, const Instruction& b) { return a.rva < b.rva; });
    out.cut = out.cut || cut;
    out.stopped = out.stopped || stopped;
}
#else
void InstructionWalk::run(const std::vector<uint32_t>&, unsigned, const StopToken&, WalkOutput&, const LinearCache*) {}
#endif

}  // namespace lumen::code
