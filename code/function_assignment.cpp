#include "code/function_assignment.h"

#include <algorithm>
#include <limits>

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

    // Index of the instruction starting at `rva`, looked for first right
    // after `near` (fall-through), or kNobody.
    uint32_t find(uint32_t rva, uint32_t near = kNobody) const {
        if (near != kNobody && size_t(near) + 1 < instructions_.size() && instructions_[near + 1].rva == rva)
            return near + 1;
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

}  // namespace

std::vector<Function> assign_functions(const std::vector<StartPoint>& starts, const StartPoints& structure,
                                       const std::vector<Instruction>& instructions,
                                       const std::vector<JumpTable>& tables, const CodeImage& image) {
    const Flows flows(instructions, tables);
    std::vector<uint32_t> owner(instructions.size(), kNobody);
    // Which instructions are a start (not to be entered from another).
    std::vector<bool> is_start(instructions.size(), false);
    for (const StartPoint& start : starts) {
        const uint32_t index = flows.find(start.rva);
        if (index != kNobody) is_start[index] = true;
    }

    auto by_parent = [](const ChainedPart& a, const ChainedPart& b) {
        return a.parent != b.parent ? a.parent < b.parent : a.rva < b.rva;
    };
    std::vector<ChainedPart> parts = structure.parts;
    std::sort(parts.begin(), parts.end(), by_parent);
    auto parent_only = [](const ChainedPart& a, const ChainedPart& b) { return a.parent < b.parent; };

    std::vector<Function> functions;
    functions.reserve(starts.size());
    std::vector<uint32_t> stack;
    for (size_t f = 0; f < starts.size(); ++f) {
        const StartPoint& start = starts[f];
        Function function;
        function.start = start.rva;
        function.end = start.rva;
        function.origin = start.origin;
        stack.clear();
        const uint32_t first = flows.find(start.rva);
        if (first != kNobody) stack.push_back(first);
        // Parts of it that its exception data describes apart.
        const auto own = std::equal_range(parts.begin(), parts.end(), ChainedPart{0, start.rva}, parent_only);
        for (auto part = own.first; part != own.second; ++part) {
            const uint32_t index = flows.find(part->rva);
            if (index != kNobody && !is_start[index]) stack.push_back(index);
        }
        while (!stack.empty()) {
            uint32_t index = stack.back();
            stack.pop_back();
            while (index != kNobody && owner[index] == kNobody && (!is_start[index] || index == first)) {
                const Instruction& insn = instructions[index];
                owner[index] = uint32_t(f);
                ++function.instructions;
                function.end = std::max(function.end, insn.end());
                switch (insn.flow) {
                case Flow::call:
                case Flow::call_stop:
                case Flow::call_indirect: ++function.calls; break;
                case Flow::jump:
                case Flow::branch: {
                    const uint32_t target = flows.find(insn.target);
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
        if (start.end) function.end = *start.end;
        if (first != kNobody && function.instructions == 1 && instructions[first].flow == Flow::jump_slot)
            function.thunk = true;

        if (const NamedAddress* name = named(structure.export_names, start.rva)) {
            function.name = name->name;
        } else if (function.thunk && image.slot_at(instructions[first].target)) {
            function.name = QStringLiteral("j_") + image.slot_at(instructions[first].target)->name;
        } else if (const NamedAddress* tls = named(structure.tls_names, start.rva)) {
            function.name = tls->name;
        } else if (const NamedAddress* symbol = named(structure.symbol_names, start.rva)) {
            function.name = symbol->name;
        } else if (structure.entry_point && *structure.entry_point == start.rva) {
            function.name = QStringLiteral("entry_point");
        } else {
            function.name = QStringLiteral("sub_") + QString::number(start.rva, 16).toUpper();
        }
        functions.push_back(std::move(function));
    }
    return functions;
}

}  // namespace lumen::code
