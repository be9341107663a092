#include "code/function_assignment.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

#include "core/concurrency/parallel_for.h"

namespace lumen::code {

namespace {

constexpr uint32_t kNobody = std::numeric_limits<uint32_t>::max();

const NamedAddress* named(const std::vector<NamedAddress>& names, uint32_t rva) {
    const auto it = std::lower_bound(names.begin(), names.end(), rva,
                                     [](const NamedAddress& n, uint32_t value) { return n.rva < value; });
    return it != names.end() && it->rva == rva ? &*it : nullptr;
}

class Flows {
public:
    Flows(const std::vector<Instruction>& instructions, const std::vector<JumpTable>& tables)
        : instructions_(instructions), tables_(tables) {}

    // Index of the instruction starting at `rva`, or kNobody; looked for
    // first among the few after `near` (fall-through and short jumps).
    uint32_t find(uint32_t rva, uint32_t near = kNobody) const {
        constexpr uint32_t kNear = 8;
        if (near != kNobody)
            for (uint32_t i = near + 1; i < instructions_.size() && i <= near + kNear; ++i) {
                if (instructions_[i].rva == rva) return i;
                if (instructions_[i].rva > rva) break;
            }
        const auto it = std::lower_bound(instructions_.begin(), instructions_.end(), rva,
                                         [](const Instruction& i, uint32_t value) { return i.rva < value; });
        return it != instructions_.end() && it->rva == rva ? uint32_t(it - instructions_.begin()) : kNobody;
    }
    const JumpTable* table(uint32_t jump) const {
        const auto it = std::lower_bound(tables_.begin(), tables_.end(), jump,
                                         [](const JumpTable& t, uint32_t value) { return t.jump < value; });
        return it != tables_.end() && it->jump == jump ? &*it : nullptr;
    }

private:
    const std::vector<Instruction>& instructions_;
    const std::vector<JumpTable>& tables_;
};

// The name a function is known by: its export's, its import's for a thunk,
// its TLS callback's, its COFF symbol's, "entry_point", else "sub_<RVA>".
QString name_of(const StartPoint& start, const ImportSlot* thunk_slot, const StartPoints& structure) {
    if (const NamedAddress* name = named(structure.export_names, start.rva)) return name->name;
    if (thunk_slot) return QStringLiteral("j_") + thunk_slot->name;
    if (const NamedAddress* tls = named(structure.tls_names, start.rva)) return tls->name;
    if (const NamedAddress* symbol = named(structure.symbol_names, start.rva)) return symbol->name;
    if (structure.entry_point && *structure.entry_point == start.rva) return QStringLiteral("entry_point");
    return QStringLiteral("sub_") + QString::number(start.rva, 16).toUpper();
}

}  // namespace

std::vector<Function> assign_functions(const std::vector<StartPoint>& starts, const StartPoints& structure,
                                       const std::vector<Instruction>& instructions,
                                       const std::vector<JumpTable>& tables, const CodeImage& image,
                                       unsigned workers) {
    const Flows flows(instructions, tables);
    constexpr size_t kBlock = size_t(1) << 14;
    const size_t blocks = (instructions.size() + kBlock - 1) / kBlock;
    // Which instructions are a start (not to be entered from another), and
    // the first index of each start.
    std::vector<uint8_t> is_start(instructions.size(), 0);
    std::vector<uint32_t> firsts(starts.size(), kNobody);
    parallel_for(starts.size(), workers, [&](size_t f) {
        firsts[f] = flows.find(starts[f].rva);
        if (firsts[f] != kNobody) is_start[firsts[f]] = 1;
    });

    auto by_parent = [](const ChainedPart& a, const ChainedPart& b) {
        return a.parent != b.parent ? a.parent < b.parent : a.rva < b.rva;
    };
    std::vector<ChainedPart> parts = structure.parts;
    std::sort(parts.begin(), parts.end(), by_parent);
    auto parent_only = [](const ChainedPart& a, const ChainedPart& b) { return a.parent < b.parent; };

    // Each instruction belongs to the first start (in RVA order) whose
    // reach holds it, the reach of a start being what descent from it (and
    // its chained parts) finds without entering another start. The starts
    // are walked side by side: each keeps the least start that reached an
    // instruction, and a walk stops where an earlier start has been (which
    // reaches all that follows from there itself), so the owners come out
    // the same for any number of workers, and as one walk in RVA order
    // gives them.
    std::vector<std::atomic<uint32_t>> owner(instructions.size());
    parallel_for(blocks, workers, [&](size_t block) {
        for (size_t i = block * kBlock; i < std::min(instructions.size(), (block + 1) * kBlock); ++i)
            owner[i].store(kNobody, std::memory_order_relaxed);
    });
    // Takes `index` for start `f` unless a start not after it has it.
    auto take = [&](uint32_t index, uint32_t f) {
        uint32_t held = owner[index].load(std::memory_order_relaxed);
        while (held > f)
            if (owner[index].compare_exchange_weak(held, f, std::memory_order_relaxed)) return true;
        return false;
    };
    parallel_for(starts.size(), workers, [&](size_t f) {
        std::vector<uint32_t> stack;
        const uint32_t first = firsts[f];
        if (first != kNobody) stack.push_back(first);
        // Parts of it that its exception data describes apart.
        const auto own = std::equal_range(parts.begin(), parts.end(), ChainedPart{0, starts[f].rva}, parent_only);
        for (auto part = own.first; part != own.second; ++part) {
            const uint32_t index = flows.find(part->rva);
            if (index != kNobody && !is_start[index]) stack.push_back(index);
        }
        while (!stack.empty()) {
            uint32_t index = stack.back();
            stack.pop_back();
            while (index != kNobody && (!is_start[index] || index == first) && take(index, uint32_t(f))) {
                const Instruction& insn = instructions[index];
                switch (insn.flow) {
                case Flow::jump:
                case Flow::branch: {
                    const uint32_t target = flows.find(insn.target, index);
                    if (target != kNobody) stack.push_back(target);
                    break;
                }
                case Flow::jump_indirect:
                    if (const JumpTable* table = flows.table(insn.rva))
                        for (const uint32_t target : table->targets) {
                            const uint32_t at = flows.find(target);
                            if (at != kNobody) stack.push_back(at);
                        }
                    break;
                default: break;
                }
                index = insn.falls_through() ? flows.find(insn.end(), index) : kNobody;
            }
        }
    });

    // What each function holds, counted block by block over the owners.
    struct Held {
        uint32_t instructions = 0, calls = 0, end = 0;
    };
    std::vector<Held> held(starts.size());
    std::mutex held_mutex;
    parallel_for(blocks, workers, [&](size_t block) {
        std::vector<std::pair<uint32_t, Held>> runs;  // by owner, in the order met
        for (size_t i = block * kBlock; i < std::min(instructions.size(), (block + 1) * kBlock); ++i) {
            const uint32_t f = owner[i].load(std::memory_order_relaxed);
            if (f == kNobody) continue;
            if (runs.empty() || runs.back().first != f) runs.push_back({f, {}});
            Held& run = runs.back().second;
            const Instruction& insn = instructions[i];
            ++run.instructions;
            run.end = std::max(run.end, insn.end());
            if (insn.flow == Flow::call || insn.flow == Flow::call_stop || insn.flow == Flow::call_indirect)
                ++run.calls;
        }
        std::lock_guard<std::mutex> lock(held_mutex);
        for (const auto& [f, run] : runs) {
            held[f].instructions += run.instructions;
            held[f].calls += run.calls;
            held[f].end = std::max(held[f].end, run.end);
        }
    });
    std::vector<std::atomic<uint32_t>>().swap(owner);

    std::vector<Function> functions(starts.size());
    parallel_for((starts.size() + kBlock - 1) / kBlock, workers, [&](size_t block) {
        for (size_t f = block * kBlock; f < std::min(starts.size(), (block + 1) * kBlock); ++f) {
            const StartPoint& start = starts[f];
            const uint32_t first = firsts[f];
            Function& function = functions[f];
            function.start = start.rva;
            function.origin = start.origin;
            function.instructions = held[f].instructions;
            function.calls = held[f].calls;
            function.end = start.end ? *start.end : std::max(start.rva, held[f].end);
            if (first != kNobody && function.instructions == 1 && instructions[first].flow == Flow::jump_slot)
                function.thunk = true;
            function.name = name_of(start, function.thunk ? image.slot_at(instructions[first].target) : nullptr,
                                    structure);
        }
    });
    return functions;
}

}  // namespace lumen::code
