// PEFile::open on a ~256 MB image (two big sections, imports, exports,
// resources, a certificate table and an overlay): open parses headers and
// directories only, so it must cost next to nothing next to reading the
// sections, which is measured alongside with read_into.
//
//   bench_pe_open        prints the median open time and the section read rate
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "pecoff/pe_file.h"
#include "tests/support/pe_builder.h"

// Writes one large image to a temporary directory, opens it repeatedly through PEFile, then reads
// the raw data of its sections through the last opened object. Both timings are sorted and their
// medians divided, which shows how small opening is next to reading. The image must be written
// before anything else can run, and a failed write or open ends the program with status 1.
int main() {
    using Clock = std::chrono::steady_clock;
    QTemporaryDir dir;
    const QString path = dir.filePath("big.exe");
    lumen::testing::PEBuilder b;
    // 128 MiB here, 112 MiB of .data and the 16 MiB overlay make up the 256 MiB.
    b.add_section(".text", QByteArray(128 << 20, '\x90'));
    b.add_section(".data", QByteArray(112 << 20, 'd'), 0xC0000040);
    QList<lumen::testing::BuilderImport> functions;
    for (int i = 0; i < 500; ++i) functions.append({QByteArray("Function") + QByteArray::number(i), {}});
    b.add_import("KERNEL32.dll", functions).add_import("USER32.dll", {{"MessageBoxA", {}}});
    for (int i = 0; i < 200; ++i) b.add_export({QByteArray("export") + QByteArray::number(i), 0x1000, {}});
    for (uint32_t i = 1; i <= 100; ++i) b.add_resource({uint32_t(10), i, 1033, QByteArray(1000, 'r')});
    b.set_certificate_table(lumen::testing::PEBuilder::win_certificate(QByteArray(6000, 'c')));
    b.set_overlay(QByteArray(16 << 20, 'o'));
    if (!b.write(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }

    std::vector<double> opens;
    // Declared outside the loop because the reads below use the object from the last open.
    std::unique_ptr<pecoff::PEFile> pe;
    for (int i = 0; i < 21; ++i) {
        std::string error;
        const auto start = Clock::now();
        // From the second run on, the assignment also destroys the previous PEFile, and that falls
        // within the measured time.
        pe = pecoff::PEFile::open(path.toStdString(), error);
        opens.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!pe) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    std::sort(opens.begin(), opens.end());

    std::vector<double> reads;
    uint64_t bytes = 0;
    for (int i = 0; i < 5; ++i) {
        // Reset on each pass, so the printed total is that of one pass and not of five.
        bytes = 0;
        const auto start = Clock::now();
        for (const auto& s : pe->sections()) {
            // Allocating and zeroing the buffer is part of the measured read time.
            std::vector<uint8_t> buffer(s.size_of_raw_data);
            // A read that returns no value adds 0, so a failure shows as a smaller byte total.
            bytes += pe->read_into(s.pointer_to_raw_data, buffer.size(), buffer.data()).value_or(0);
        }
        reads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(reads.begin(), reads.end());
    // The import figure is the number of thunks of the first imported DLL alone, or 0 when there
    // are no imports.
    std::printf("file %llu bytes, %zu sections, %zu imports, %zu exports\n",
                static_cast<unsigned long long>(pe->file_size()), pe->sections().size(),
                pe->imports().empty() ? size_t(0) : pe->imports()[0].thunks.size(), pe->exports().symbols.size());
    std::printf("open: median %.0f us over 21 runs\n", opens[opens.size() / 2]);
    // Opens are in microseconds and reads in milliseconds, hence the division by 1000: 50 us
    // against 100 ms gives 0.0005.
    std::printf("read_into of all section data (%llu bytes): median %.1f ms over 5 runs; open / read = %.4f\n",
                static_cast<unsigned long long>(bytes), reads[reads.size() / 2],
                opens[opens.size() / 2] / 1000.0 / reads[reads.size() / 2]);
    return 0;
}
