// Disassembling a 16 MB code section into the disassembly tab, against a bare
// sequential Capstone loop over the same bytes in the same process. Prints the
// median of several alternating runs of each, their ratio, instructions per
// second and the cores in use, the same for the listing on one worker (what
// one core does), and checks that the tab's listing is the sequential one:
// every address and every line text.
#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "core/concurrency/worker_count.h"
#include "engines/disassembly_listing.h"
#include "core/constants.h"
#include "views/disassembly_widget.h"

#ifdef LUMEN_HAVE_CAPSTONE
#include <capstone/capstone.h>
#endif

namespace {

constexpr int SECTION_BYTES = 16 * 1024 * 1024;
constexpr int RUNS = 7;

// A deterministic mix of common 32-bit instructions (1 to 7 bytes), padded
// with nops to the exact size, so the whole section decodes.
QByteArray code_section_bytes() {
    const QList<QByteArray> instructions = {
        QByteArray("\x55", 1),                              // push ebp
        QByteArray("\x89\xE5", 2),                          // mov ebp, esp
        QByteArray("\x8B\x45\x08", 3),                      // mov eax, dword ptr [ebp + 8]
        QByteArray("\x83\xC0\x01", 3),                      // add eax, 1
        QByteArray("\xE8\x10\x00\x00\x00", 5),              // call
        QByteArray("\x8D\x4C\x24\x04", 4),                  // lea ecx, [esp + 4]
        QByteArray("\x0F\xB6\x45\xFF", 4),                  // movzx eax, byte ptr [ebp - 1]
        QByteArray("\xC7\x45\xF4\x01\x00\x00\x00", 7),      // mov dword ptr [ebp - 0xc], 1
        QByteArray("\x74\x05", 2),                          // je
        QByteArray("\xFF\x15\x00\x10\x40\x00", 6),          // call dword ptr [0x401000]
        QByteArray("\x31\xC0", 2),                          // xor eax, eax
        QByteArray("\xC3", 1),                              // ret
    };
    QByteArray bytes;
    bytes.reserve(SECTION_BYTES);
    uint32_t state = 12345;
    while (true) {
        state = state * 1103515245u + 12345u;
        const QByteArray& next = instructions[(state >> 16) % instructions.size()];
        if (bytes.size() + next.size() > SECTION_BYTES) break;
        bytes += next;
    }
    bytes.append(SECTION_BYTES - bytes.size(), '\x90');
    return bytes;
}

// Resident memory of this process in MB (Linux), or 0 where unknown.
double resident_mb() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0.0;
    const bool read = std::fscanf(statm, "%ld %ld", &pages, &resident) == 2;
    std::fclose(statm);
    return read ? static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0) : 0.0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

#ifdef LUMEN_HAVE_CAPSTONE
// Calls visit(insn) for every instruction of the sequential sweep; returns their number.
template <class Visit>
size_t sequential_sweep(const QByteArray& bytes, uint64_t address, Visit visit) {
    csh handle = 0;
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK) return 0;
    cs_insn* insn = cs_malloc(handle);
    const auto* code = reinterpret_cast<const uint8_t*>(bytes.constData());
    size_t size = static_cast<size_t>(bytes.size());
    size_t count = 0;
    while (cs_disasm_iter(handle, &code, &size, &address, insn)) {
        visit(*insn);
        ++count;
    }
    cs_free(insn, 1);
    cs_close(&handle);
    return count;
}

// The reference: decode every instruction once, keeping nothing.
size_t bare_capstone_loop(const QByteArray& bytes) {
    return sequential_sweep(bytes, 0x1000, [](const cs_insn&) {});
}

// Compares the listing with the sequential sweep, line by line in blocks.
bool same_as_sequential(const lumen::DisassemblyListing& listing, const QByteArray& bytes, uint64_t address) {
    constexpr int BLOCK = 65536;
    QStringList expected;
    int index = 0;
    bool same = true;
    auto compare_block = [&] {
        same = same && listing.lines(index, index + int(expected.size())) == expected;
        index += int(expected.size());
        expected.clear();
    };
    const size_t count = sequential_sweep(bytes, address, [&](const cs_insn& insn) {
        if (!same) return;
        same = listing.address(index + int(expected.size())) == insn.address;
        expected.append(lumen::DisassemblyListing::line_text(insn.address, insn.mnemonic, insn.op_str));
        if (expected.size() == BLOCK) compare_block();
    });
    compare_block();
    return same && size_t(listing.size()) == count;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef LUMEN_HAVE_CAPSTONE
    (void)argc;
    (void)argv;
    std::puts("built without Capstone: nothing to measure");
    return 0;
#else
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    lumen::SectionEntry section;
    section.name = QStringLiteral(".text");
    section.virtual_address = 0x1000;
    section.characteristics = 0x60000020;
    section.data = code_section_bytes();
    section.raw_data_size = static_cast<uint64_t>(section.data.size());

    lumen::DisassemblyWidget widget(nullptr, true);
    lumen::DisassemblyListing one_worker;
    lumen::SweepOptions sequential_options;
    sequential_options.workers = 1;
    const double resident_before = resident_mb();
    std::vector<double> bare_ms, view_ms, view_cpu_ms, one_worker_ms;
    size_t bare_count = 0;
    int view_count = 0;
    for (int run = 0; run < RUNS; ++run) {
        QElapsedTimer timer;
        timer.start();
        bare_count = bare_capstone_loop(section.data);
        bare_ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);

        timer.restart();
        const std::clock_t cpu_before = std::clock();
        widget.disassemble_section(section, QStringLiteral("x86 (32-bit)"));
        view_cpu_ms.push_back(static_cast<double>(std::clock() - cpu_before) * 1e3 / CLOCKS_PER_SEC);
        view_ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        view_count = widget.full_disasm.size();

        timer.restart();
        one_worker.decode(section.data, section.virtual_address, false, sequential_options);
        one_worker_ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        one_worker.clear();
    }
    const double resident_grown = resident_mb() - resident_before;

    const double bare = median(bare_ms);
    const double view = median(view_ms);
    const double single = median(one_worker_ms);
    const int cores = int(lumen::usable_cores());
    std::printf("section: %d bytes, %zu instructions (view lists %d)\n", SECTION_BYTES, bare_count,
                view_count);
    std::printf("cores in use: %d\n", cores);
    std::printf("bare Capstone loop:      median %8.1f ms  %6.2f M instructions/s\n", bare,
                static_cast<double>(bare_count) / bare / 1e3);
    std::printf("disassemble_section:     median %8.1f ms  %6.2f M instructions/s\n", view,
                static_cast<double>(view_count) / view / 1e3);
    std::printf("listing on one worker:   median %8.1f ms\n", single);
    // On a shared machine the cores the view gets can be fewer than it asks for.
    std::printf("disassemble_section used %.1f ms of processor time (median), %.1f cores busy on average\n",
                median(view_cpu_ms), median(view_cpu_ms) / view);
    std::printf("ratio view / bare: %.3f with %d cores in use (budget %s)\n", view / bare, cores,
                cores >= 8 ? "0.20 with 8 or more cores" : cores == 1 ? "1.10 on one core" : "none set");
    std::printf("ratio one worker / bare: %.3f (budget 1.10)\n", single / bare);
    std::printf("resident memory grew by %.1f MB while the listing was held\n", resident_grown);

    const auto* code = reinterpret_cast<const uint8_t*>(section.data.constData());
    const lumen::Sweep sweep = lumen::linear_sweep(code, size_t(section.data.size()), section.virtual_address, false);
    const bool same = same_as_sequential(widget.full_disasm, section.data, section.virtual_address);
    std::printf("instructions decoded again at chunk borders: %zu\n", sweep.redecoded);
    std::printf("view's listing identical to the sequential sweep (every address and line): %s\n",
                same ? "yes" : "NO");
    return same ? 0 : 1;
#endif
}
