// The whole-image code analysis against the parallel linear sweep of the
// same executable sections, on a generated image of 16 MB of code (many
// functions that call each other, branch and call an import) and on the
// fixtures. Prints per image the medians of alternating runs, their ratio,
// the instructions and references found, and the bytes the result holds per
// instruction and per reference. Times depend on the machine and its load;
// nothing here is a pass or a fail.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
#include "code/code_analysis.h"
#include "core/concurrency/parallel_for.h"
#include "core/concurrency/worker_count.h"
#include "engines/linear_sweep.h"
#include "model/pe_parser.h"
#include "tests/support/pe_builder.h"

namespace {

constexpr int kRuns = 5;
constexpr uint32_t kCodeBytes = 16u << 20;
constexpr uint32_t kBase = 0x400000;

void append32(QByteArray& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.append(char(v >> (8 * i)));
}

// Functions of 40 to 300 bytes: a mix of common instructions, forward
// conditional jumps inside the function, calls to functions anywhere and
// through an import slot, then a call to the next function and ret.
QByteArray generated_code(uint32_t slot_va) {
    const QList<QByteArray> plain = {
        QByteArray("\x55", 1),                          // push ebp
        QByteArray("\x89\xE5", 2),                      // mov ebp, esp
        QByteArray("\x8B\x45\x08", 3),                  // mov eax, [ebp + 8]
        QByteArray("\x83\xC0\x01", 3),                  // add eax, 1
        QByteArray("\x8D\x4C\x24\x04", 4),              // lea ecx, [esp + 4]
        QByteArray("\x0F\xB6\x45\xFF", 4),              // movzx eax, byte [ebp - 1]
        QByteArray("\xC7\x45\xF4\x01\x00\x00\x00", 7),  // mov dword [ebp - 0xc], 1
        QByteArray("\x31\xC0", 2),                      // xor eax, eax
    };
    std::vector<uint32_t> starts;
    QByteArray code;
    code.reserve(kCodeBytes);
    uint32_t state = 12345;
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 8; };
    for (uint32_t at = 0; at + 400 < kCodeBytes;) starts.push_back(at), at += 40 + next() % 260;
    for (size_t f = 0; f < starts.size(); ++f) {
        code.resize(starts[f], '\xCC');
        const uint32_t end = f + 1 < starts.size() ? starts[f + 1] - 8 : kCodeBytes - 16;
        while (uint32_t(code.size()) + 13 < end) {
            const uint32_t pick = next() % 16;
            const uint32_t here = uint32_t(code.size());
            if (pick == 0) {  // call any function, as a program's call graph spreads
                const uint32_t target = starts[next() % starts.size()];
                code.append('\xE8');
                append32(code, target - (here + 5));
            } else if (pick == 1) {  // call [slot]
                code.append("\xFF\x15", 2);
                append32(code, slot_va);
            } else if (pick == 2) {  // je a few bytes on (onto an instruction: a 2-byte xor follows)
                code.append("\x74\x02\x31\xC0", 4);
            } else {
                code.append(plain[int(next() % plain.size())]);
            }
        }
        if (f + 1 < starts.size()) {  // every function calls the next: all are reached from the first
            code.append('\xE8');
            append32(code, starts[f + 1] - (uint32_t(code.size()) + 4));
        }
        code.append('\xC3');
    }
    code.resize(kCodeBytes, '\xCC');
    return code;
}

QByteArray generated_image() {
    uint32_t slot = 0;
    QByteArray built;
    for (int pass = 0; pass < 2; ++pass) {
        lumen::testing::PEBuilder builder;
        builder.set_image_base(kBase).set_entry_point(0x1000).add_section(".text", generated_code(kBase + slot));
        builder.add_import("KERNEL32.dll", {{"Sleep", {}}});
        slot = builder.layout().import_address_rvas.value(0);
        built = builder.build();
    }
    return built;
}

// The linear sweep of every executable section, as the disassembly tab does it.
size_t sweep_all(const lumen::PEContents& document) {
    size_t instructions = 0;
#ifdef LUMEN_HAVE_CAPSTONE
    const bool x64 = document.pe().optional_header().is_pe32_plus();
    for (const lumen::SectionEntry& section : document.sections()) {
        if (!section.is_executable()) continue;
        const lumen::Sweep sweep =
            lumen::linear_sweep(reinterpret_cast<const uint8_t*>(section.data.constData()), size_t(section.data.size()),
                                section.virtual_address, x64);
        instructions += sweep.offsets.size();
    }
#else
    (void)document;
#endif
    return instructions;
}

void measure(const QString& path) {
    const lumen::PEParser document(path);
    std::vector<double> analysis_times, sweep_times;
    std::shared_ptr<const lumen::code::CodeAnalysis> analysis;
    size_t swept = 0;
    for (int run = 0; run < kRuns; ++run) {
        auto start = lumen::bench::Clock::now();
        analysis = lumen::code::analyse_code(document);
        analysis_times.push_back(lumen::bench::seconds_since(start));
        start = lumen::bench::Clock::now();
        swept = sweep_all(document);
        sweep_times.push_back(lumen::bench::seconds_since(start));
    }
    const double a = lumen::bench::median(analysis_times), s = lumen::bench::median(sweep_times);
    const auto footprint = analysis->footprint();
    const uint64_t instructions = analysis->instruction_count();
    const uint64_t references = analysis->references().size();
    std::printf("%s\n  analysis %.3f s, linear sweep %.3f s (median of %d), ratio %.2f\n", qPrintable(path), a, s,
                kRuns, s > 0 ? a / s : 0.0);
    std::printf("  %zu functions, %llu instructions decoded (sweep: %zu), %llu references\n",
                analysis->functions().size(), (unsigned long long)instructions, swept, (unsigned long long)references);
    std::printf("  held: %.2f bytes per instruction (functions, names), %.2f bytes per reference\n",
                instructions ? double(footprint.other_bytes) / double(instructions) : 0.0,
                references ? double(footprint.reference_bytes) / double(references) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("cores in use: %u; workers of the analysis and of the sweep: %u\n", lumen::usable_cores(),
                lumen::workers_for(kCodeBytes));
    QTemporaryDir dir;
    const QString generated = dir.filePath(QStringLiteral("generated.exe"));
    {
        QFile file(generated);
        const QByteArray image = generated_image();
        if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) return 1;
    }
    measure(generated);
    for (const char* fixture : {"lumen32.exe", "lumen64.exe", "lumen_debug.exe", "lumen_exports.dll"})
        measure(QStringLiteral(LUMEN_FIXTURES_DIR "/") + QString::fromLatin1(fixture));
    return 0;
}
