#include <algorithm>

#include "code/analysis_data.h"
#include "code/code_analysis.h"
#include "code/code_image.h"
#include "code/file_offset_map.h"
#include "code/function_assignment.h"
#include "code/instruction_walk.h"
#include "code/jump_tables.h"
#include "code/linear_cache.h"
#include "code/pointer_starts.h"
#include "code/start_points.h"
#include "core/concurrency/pages_ahead.h"
#include "core/concurrency/parallel_for.h"
#include "core/concurrency/parallel_sort.h"
#include "core/format.h"
#include "model/pe_parser.h"

namespace lumen::code {

namespace {

// Rounds of decoding: each after the first starts from the targets of the
// jump tables the previous ones led to.
constexpr int kMaxRounds = 32;
// Code from which the linear decode ahead of the descent pays, and up to
// which it is done: it decodes and holds every instruction of the code,
// reached or not (about 20 bytes each while the analysis runs), which for
// larger code costs more memory, and for code mostly unreached more time,
// than decoding on the descent's own workers.
constexpr uint64_t kLinearCacheFrom = uint64_t(1) << 20;
constexpr uint64_t kLinearCacheUpTo = uint64_t(32) << 20;

QString rva_text(uint32_t rva) { return QStringLiteral("0x%1").arg(rva, 0, 16); }

// The names of what operands may address, but functions.
void name_addresses(const PEContents& document, const CodeImage& image, CodeAnalysis::Data& data) {
    for (const ImportSlot& slot : image.import_slots()) data.import_slots.push_back({slot.rva, slot.name});
    for (const ExportEntry& symbol : document.exports())
        if (!symbol.forwarder && symbol.address <= UINT32_MAX) data.exports.push_back({uint32_t(symbol.address), symbol.name});
    sort_distinct(data.exports);
    for (const SectionEntry& section : document.sections())
        if (section.virtual_address <= UINT32_MAX && !section.name.isEmpty())
            data.sections.push_back({uint32_t(section.virtual_address), section.name});
    sort_distinct(data.sections);

    // Strings: their file offsets placed at the RVAs their sections map them
    // to, the first row at each RVA kept. Rows that show again what an
    // earlier row showed (sections over the same bytes) have its file offset,
    // so its RVA, and are passed over: overlapping headers can make billions
    // of such rows from a file of a megabyte.
    const FileOffsetMap offsets(document);
    const StringTable& strings = document.strings();
    data.string_table = strings;
    for (const StringTable::Run& run : strings.runs()) {
        if (run.repeats >= 0 || run.shown_before) continue;
        for (qsizetype row = run.first; row < run.first + run.count && row <= qsizetype(UINT32_MAX); ++row) {
            const StringEntry entry = strings.at(row, 1);
            if (!entry.file_offset) continue;
            const std::optional<uint64_t> rva = offsets.rva_of(*entry.file_offset);
            if (rva && *rva < image.size_of_image()) data.strings.push_back({uint32_t(*rva), uint32_t(row)});
        }
    }
    std::stable_sort(data.strings.begin(), data.strings.end(),
                     [](const StringStart& a, const StringStart& b) { return a.rva < b.rva; });
    data.strings.erase(std::unique(data.strings.begin(), data.strings.end(),
                                   [](const StringStart& a, const StringStart& b) { return a.rva == b.rva; }),
                       data.strings.end());
}

// Sorts the references by (to, from, kind), one of each, and orders them by
// the instruction that makes them too (the place of the operand, then the
// order by target), on up to `workers` threads.
void settle_references(std::vector<OperandReference>& found, uint64_t most, unsigned workers,
                       CodeAnalysis::Data& data) {
    parallel_stable_sort(found, workers, [](const OperandReference& a, const OperandReference& b) {
        const Reference& x = a.reference;
        const Reference& y = b.reference;
        if (x.to != y.to) return x.to < y.to;
        if (x.from != y.from) return x.from < y.from;
        if (x.kind != y.kind) return x.kind < y.kind;
        return a.place < b.place;
    });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const OperandReference& a, const OperandReference& b) {
                                return a.reference.to == b.reference.to && a.reference.from == b.reference.from &&
                                       a.reference.kind == b.reference.kind;
                            }),
                found.end());
    if (found.size() > most) {
        data.notes.append(QStringLiteral("%1 references found; only the first %2 (by address referred to) are kept")
                              .arg(found.size())
                              .arg(most));
        found.resize(size_t(most));
    }
    grow_with_pages_ahead(data.references, found.size());
    data.operand_places.resize(found.size());
    struct FromKey {
        uint32_t from = 0;
        uint8_t place = 0;
        uint32_t index = 0;
    };
    std::vector<FromKey> by_from;
    grow_with_pages_ahead(by_from, found.size());
    constexpr size_t kBlock = size_t(1) << 16;
    parallel_for((found.size() + kBlock - 1) / kBlock, workers, [&](size_t block) {
        for (size_t i = block * kBlock; i < std::min(found.size(), (block + 1) * kBlock); ++i) {
            data.references[i] = found[i].reference;
            data.operand_places[i] = found[i].place;
            by_from[i] = {found[i].reference.from, found[i].place, uint32_t(i)};
        }
    });
    std::vector<OperandReference>().swap(found);
    parallel_stable_sort(by_from, workers, [](const FromKey& a, const FromKey& b) {
        return a.from != b.from ? a.from < b.from : a.place < b.place;
    });
    data.by_from.resize(by_from.size());
    for (size_t i = 0; i < by_from.size(); ++i) data.by_from[i] = by_from[i].index;
}

// Merges `more` into `into`, both by RVA, from the back: no buffer of the
// size of `into`, which is the larger by far, and the runs of `into`
// between the few of `more` moved whole.
void merge_sorted(std::vector<Instruction>& into, const std::vector<Instruction>& more) {
    if (more.empty()) return;
    size_t left = into.size();
    into.resize(left + more.size());
    size_t out = into.size();
    for (size_t right = more.size(); right-- > 0;) {
        const auto below = std::upper_bound(into.begin(), into.begin() + std::ptrdiff_t(left), more[right].rva,
                                            [](uint32_t value, const Instruction& i) { return value < i.rva; });
        const size_t from = size_t(below - into.begin());
        std::move_backward(below, into.begin() + std::ptrdiff_t(left), into.begin() + std::ptrdiff_t(out));
        out -= left - from;
        left = from;
        into[--out] = more[right];
    }
}

// The indices of the indirect jumps among `instructions`, in order, found
// on up to `workers` threads.
std::vector<size_t> indirect_jumps(const std::vector<Instruction>& instructions, unsigned workers) {
    constexpr size_t kBlock = size_t(1) << 16;
    const size_t blocks = (instructions.size() + kBlock - 1) / kBlock;
    std::vector<std::vector<size_t>> found(blocks);
    parallel_for(blocks, workers, [&](size_t block) {
        for (size_t i = block * kBlock; i < std::min(instructions.size(), (block + 1) * kBlock); ++i)
            if (instructions[i].flow == Flow::jump_indirect) found[block].push_back(i);
    });
    std::vector<size_t> out;
    for (const std::vector<size_t>& part : found) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Whether `rva` lies inside (not at the start of) a decoded instruction.
bool inside_an_instruction(const std::vector<Instruction>& instructions, uint32_t rva) {
    auto it = std::upper_bound(instructions.begin(), instructions.end(), rva,
                               [](uint32_t value, const Instruction& i) { return value < i.rva; });
    for (int back = 0; back < 15 && it != instructions.begin(); ++back) {
        --it;
        if (it->rva < rva && rva < it->end()) return true;
        if (it->rva + 15 < rva) break;
    }
    return false;
}

// Function starts from the image's structures and the call targets, by RVA.
std::vector<StartPoint> all_starts(const StartPoints& structure, const std::vector<uint32_t>& call_targets,
                                   const std::vector<StartPoint>& later, uint32_t most, QStringList& notes) {
    auto by_rva = [](const StartPoint& a, const StartPoint& b) { return a.rva < b.rva; };
    std::vector<StartPoint> called;
    for (const uint32_t target : call_targets) called.push_back({target, FunctionOrigin::call_target, {}});
    std::vector<StartPoint> first;
    first.reserve(structure.starts.size() + called.size());
    std::merge(structure.starts.begin(), structure.starts.end(), called.begin(), called.end(),
               std::back_inserter(first), by_rva);
    std::vector<StartPoint> merged;
    merged.reserve(first.size() + later.size());
    std::merge(first.begin(), first.end(), later.begin(), later.end(), std::back_inserter(merged), by_rva);
    std::vector<StartPoint> distinct;
    distinct.reserve(merged.size());
    for (const StartPoint& start : merged)
        if (distinct.empty() || distinct.back().rva != start.rva) distinct.push_back(start);
    // A chained part is a start only if its parent is none.
    if (distinct.size() > most) {
        notes.append(QStringLiteral("%1 function starts found; only the first %2 (by address) are kept")
                         .arg(distinct.size())
                         .arg(most));
        distinct.resize(most);
    }
    return distinct;
}

}  // namespace

std::shared_ptr<const CodeAnalysis> analyse_code(const PEContents& document, const CodeOptions& options,
                                                 const StopToken& stop) {
    auto data = std::make_shared<CodeAnalysis::Data>();
    data->counts_by_origin.assign(size_t(FunctionOrigin::import_thunk) + 1, 0);
    const CodeImage image(document);
    name_addresses(document, image, *data);
    StartPoints structure = gather_start_points(document, image);
    data->notes += structure.notes;

    const unsigned workers = options.workers != 0 ? options.workers : workers_for(image.code_bytes());
    std::vector<Instruction> instructions;
    std::vector<OperandReference> references;
    std::vector<uint32_t> call_targets;
    std::vector<JumpTable> tables;
    std::vector<StartPoint> later_starts;  // code pointers and import thunks, by RVA
#ifndef LUMEN_HAVE_CAPSTONE
    (void)options;
    (void)stop;
    data->notes.append(QStringLiteral("code not analysed: this build has no x86 decoder (Capstone)"));
    structure.starts.clear();
    structure.parts.clear();
#else
    if (!image.decodable()) {
        data->notes.append(QStringLiteral("code not decoded: the machine (%1) is not x86 or x64; the functions are "
                                          "the image's own start points")
                               .arg(hex_address(document.pe().coff_header().machine)));
    } else {
        InstructionWalk walk(image, options.max_instructions);
        // On several workers, large code is decoded linearly first, side by side.
        std::unique_ptr<LinearCache> cache;
        if (workers > 1 && image.code_bytes() >= kLinearCacheFrom && image.code_bytes() <= kLinearCacheUpTo)
            cache = std::make_unique<LinearCache>(image, workers, stop);
        std::vector<uint32_t> seeds;
        for (const StartPoint& start : structure.starts) seeds.push_back(start.rva);
        for (const ChainedPart& part : structure.parts) seeds.push_back(part.rva);
        std::vector<uint32_t> examined;  // indirect jumps looked at for a table, by RVA
        uint64_t unresolved = 0, cut_tables = 0;
        uint32_t first_unresolved = 0;
        WalkOutput all;  // what the walks decoded
        std::vector<OperandReference> table_references;
        // With the cache, the instructions and references reached so far:
        // its records the walks claimed, with those decoded apart merged in.
        // Without it, what the walks decoded is all.
        std::vector<Instruction> gathered;
        std::vector<OperandReference> gathered_references;
        const std::vector<Instruction>& reached = cache ? gathered : all.instructions;
        const std::vector<OperandReference>& reached_references = cache ? gathered_references : all.references;
        bool reached_current = !cache;
        auto gather_reached = [&] {
            if (!cache) return;
            gathered.clear();
            gathered_references.clear();
            cache->gather(walk, workers, all.instructions.size(), gathered, gathered_references);
            merge_sorted(gathered, all.instructions);
            gathered_references.insert(gathered_references.end(), all.references.begin(), all.references.end());
            reached_current = true;
        };
        std::vector<StartPoint> pointed;  // starts only pointers lead to, in the order found
        int round = 0;
        for (;; ++round) {
            if (stop.stop_requested()) {
                all.stopped = true;
                break;
            }
            WalkOutput found;
            walk.run(seeds, workers, stop, found, cache.get());
            reached_current = !cache;
            merge_sorted(all.instructions, found.instructions);
            all.references.insert(all.references.end(), found.references.begin(), found.references.end());
            all.call_targets.insert(all.call_targets.end(), found.call_targets.begin(), found.call_targets.end());
            if (found.undecodable && (all.undecodable == 0 || found.first_undecodable < all.first_undecodable))
                all.first_undecodable = found.first_undecodable;
            all.undecodable += found.undecodable;
            all.cut = all.cut || found.cut;
            all.stopped = all.stopped || found.stopped;
            if (all.cut || all.stopped) break;
            gather_reached();

            seeds.clear();
            for (const size_t i : indirect_jumps(reached, workers)) {
                const Instruction& insn = reached[i];
                const auto seen = std::lower_bound(examined.begin(), examined.end(), insn.rva);
                if (seen != examined.end() && *seen == insn.rva) continue;
                JumpTable table = resolve_jump_table(image, reached, i);
                if (table.targets.empty()) continue;  // looked at again after the next round
                examined.insert(seen, insn.rva);
                if (table.cut) ++cut_tables;
                uint8_t place = 0;
                table_references.push_back({{table.jump, table.table, ReferenceKind::read}, place++});
                for (const uint32_t target : table.targets) {
                    table_references.push_back({{table.jump, target, ReferenceKind::jump}, place});
                    if (place < 255) ++place;
                    if (!walk.claimed(target)) seeds.push_back(target);
                }
                tables.push_back(std::move(table));
            }
            if (seeds.empty()) {
                // Everything the structures, calls and tables lead to is
                // decoded: now the code only pointers lead to.
                const auto inside = [&](uint32_t rva) { return inside_an_instruction(reached, rva); };
                for (const PointerStart& start : pointer_starts(document, image, walk, reached_references, inside)) {
                    seeds.push_back(start.rva);
                    pointed.push_back({start.rva, start.origin, {}});
                }
                if (seeds.empty()) break;
            }
            if (round + 1 == kMaxRounds) {
                data->notes.append(QStringLiteral("jump tables led to further jump tables %1 times over; the code "
                                                  "their last targets reach is not decoded")
                                       .arg(kMaxRounds));
                break;
            }
        }
        if (!reached_current) gather_reached();
        for (const size_t i : indirect_jumps(reached, workers)) {
            const Instruction& insn = reached[i];
            const auto seen = std::lower_bound(examined.begin(), examined.end(), insn.rva);
            if (seen != examined.end() && *seen == insn.rva) continue;
            if (unresolved++ == 0) first_unresolved = insn.rva;
        }
        if (all.stopped) data->notes.append(QStringLiteral("the analysis was stopped before its end; what it found "
                                                           "so far is listed"));
        if (all.cut)
            data->notes.append(QStringLiteral("more than %1 instructions reached: the decoding stopped there, and "
                                              "the functions and references are those of the code decoded")
                                   .arg(options.max_instructions));
        if (all.undecodable)
            data->notes.append(QStringLiteral("%1 paths of code ran into bytes that do not decode as an instruction; "
                                              "the first at RVA %2")
                                   .arg(all.undecodable)
                                   .arg(rva_text(all.first_undecodable)));
        if (unresolved)
            data->notes.append(QStringLiteral("%1 indirect jumps not resolved as jump tables (their targets are not "
                                              "followed); the first at RVA %2")
                                   .arg(unresolved)
                                   .arg(rva_text(first_unresolved)));
        if (cut_tables)
            data->notes.append(QStringLiteral("%1 jump tables allow more than %2 entries; only the first %2 are "
                                              "followed")
                                   .arg(cut_tables)
                                   .arg(kMaxJumpTableEntries));
        parallel_stable_sort(all.call_targets, workers, std::less<uint32_t>());
        all.call_targets.erase(std::unique(all.call_targets.begin(), all.call_targets.end()), all.call_targets.end());
        instructions = std::move(cache ? gathered : all.instructions);
        references = std::move(cache ? gathered_references : all.references);
        references.insert(references.end(), table_references.begin(), table_references.end());
        call_targets = std::move(all.call_targets);
        all = WalkOutput();
        std::sort(pointed.begin(), pointed.end(), [](const StartPoint& a, const StartPoint& b) { return a.rva < b.rva; });
        later_starts = std::move(pointed);
        std::sort(tables.begin(), tables.end(), [](const JumpTable& a, const JumpTable& b) { return a.jump < b.jump; });
    }
#endif
    // A chained part whose parent is no function start is one itself.
    {
        std::vector<ChainedPart> kept;
        for (const ChainedPart& part : structure.parts) {
            const bool parent_known = std::binary_search(
                structure.starts.begin(), structure.starts.end(), StartPoint{part.parent, {}, {}},
                [](const StartPoint& a, const StartPoint& b) { return a.rva < b.rva; });
            if (parent_known) {
                kept.push_back(part);
            } else {
                const StartPoint start{part.rva, FunctionOrigin::exception_directory, {}};
                structure.starts.insert(std::upper_bound(structure.starts.begin(), structure.starts.end(), start,
                                                         [](const StartPoint& a, const StartPoint& b) {
                                                             return a.rva < b.rva;
                                                         }),
                                        start);
            }
        }
        structure.parts = std::move(kept);
        structure.starts.erase(std::unique(structure.starts.begin(), structure.starts.end(),
                                           [](const StartPoint& a, const StartPoint& b) { return a.rva == b.rva; }),
                               structure.starts.end());
    }
    const std::vector<StartPoint> starts =
        all_starts(structure, call_targets, later_starts, options.max_functions, data->notes);
    const uint64_t instruction_count = instructions.size();
    // The functions and the references are made from different parts of
    // what was found, side by side (each on the workers it can get).
    parallel_for(2, std::min(2u, workers), [&](size_t part) {
        if (part == 0) {
            data->functions = assign_functions(starts, structure, instructions, tables, image, workers);
            std::vector<Instruction>().swap(instructions);
        } else {
            settle_references(references, options.max_references, workers, *data);
        }
    });
    for (const Function& function : data->functions) ++data->counts_by_origin[size_t(function.origin)];
    data->instruction_count = instruction_count;
    return std::make_shared<const CodeAnalysis>(data);
}

}  // namespace lumen::code
