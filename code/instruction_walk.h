// Recursive descent over the executable regions of a CodeImage: from the
// given seeds, every instruction reached through fall-through, direct jumps,
// conditional branches and direct calls is decoded once, into a compact
// record of its flow, with the references its operands make. Work is shared
// by worker threads: each claims an instruction start in a bitmap before it
// decodes it, so what is decoded (and so the result, once sorted) is the same
// for any number of workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "code/code_analysis.h"
#include "code/code_image.h"
#include "core/concurrency/stop_request.h"

namespace lumen::code {

class LinearCache;

// How the instruction passes control on.
enum class Flow : uint8_t {
    next,           // to the next instruction
    stop,           // nowhere: a return, ud2, int3, int 0x29
    jump,           // to `target` only
    branch,         // to `target` or the next instruction
    call,           // calls `target`, then the next instruction
    call_stop,      // calls a function that never returns
    call_indirect,  // calls through a register or memory, then the next
    jump_indirect,  // jumps through a register or memory other than an import slot: maybe a jump table
    jump_slot,      // jumps through an import slot (an import thunk or a tail call)
};

struct Instruction {
    uint32_t rva = 0;
    uint32_t target = 0;  // jump, branch, call, call_stop to a direct target; jump_slot: the slot
    uint8_t length = 0;
    Flow flow = Flow::next;
    bool falls_through() const {
        return flow == Flow::next || flow == Flow::branch || flow == Flow::call || flow == Flow::call_indirect;
    }
    uint32_t end() const { return rva + length; }
};

struct OperandReference {
    Reference reference;
    uint8_t place = 0;  // among the instruction's references
};

struct WalkOutput {
    std::vector<Instruction> instructions;  // by RVA once sorted
    std::vector<OperandReference> references;
    std::vector<uint32_t> call_targets;     // in executable regions, in no order, maybe repeated
    uint64_t undecodable = 0;               // walks that ended at bytes that do not decode
    uint32_t first_undecodable = 0;
    bool cut = false;                       // the instruction bound ended the walk
    bool stopped = false;                   // the stop token ended it
};

class InstructionWalk {
public:
    InstructionWalk(const CodeImage& image, uint64_t max_instructions);
    ~InstructionWalk();

    // Decodes what the seeds reach and was not decoded before, on up to
    // `workers` threads, and appends it to `out` (instructions sorted by RVA). Where `cache` holds the record of an instruction reached,
    // it is followed and claimed but not appended: LinearCache::gather
    // gives those.
    void run(const std::vector<uint32_t>& seeds, unsigned workers, const StopToken& stop, WalkOutput& out,
             const LinearCache* cache = nullptr);

    // Whether the instruction start at `rva` was decoded (or claimed); the
    // second form for an `rva` known to lie in `region`, one of the image's.
    bool claimed(uint32_t rva) const;
    bool claimed(const CodeRegion& region, uint32_t rva) const;

private:
    struct Shared;
    const CodeImage& image_;
    uint64_t max_instructions_;
    std::unique_ptr<Shared> shared_;
};


}  // namespace lumen::code
