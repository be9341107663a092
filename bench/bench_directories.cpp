// What the on-demand directories cost: a PE32+ of about 9 MB with 300,000
// x64 exception entries (each with its unwind info) and a million base
// relocations, against MD5 alone over the same file. The load reads all but
// those two; they are read on first use, timed apart.
//
//   bench_directories            generate the file in a temp dir and measure
//   bench_directories PATH       measure on an existing file
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
#include "model/data_directories.h"
#include "model/image_reader.h"
#include "model/pe_parser.h"
#include "tests/support/pe_builder.h"

using namespace lumen::bench;

namespace {

void put32(QByteArray& b, qsizetype at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

bool generate(const QString& path) {
    constexpr uint32_t kFunctions = 300000;
    constexpr uint32_t kPages = 4096;  // 256 DIR64 entries per page
    constexpr uint32_t kText = 0x1000;
    const uint32_t text_size = kFunctions * 16;
    // .text, then .pdata: the entries, then one unwind info per 64 entries.
    lumen::testing::PEBuilder builder;
    builder.set_pe32_plus(true).set_dll(true);
    builder.add_section(".text", QByteArray(int(text_size), '\xCC'), 0x60000020);
    const uint32_t pdata_rva = kText + ((text_size + 0xFFF) & ~0xFFFu);
    const uint32_t unwind_at = kFunctions * 12;
    QByteArray pdata(int(unwind_at + (kFunctions / 64 + 1) * 8), '\0');
    for (uint32_t i = 0; i < kFunctions; ++i) {
        put32(pdata, 12 * i, kText + 16 * i);
        put32(pdata, 12 * i + 4, kText + 16 * i + 12);
        put32(pdata, 12 * i + 8, pdata_rva + unwind_at + 8 * (i / 64));
    }
    for (uint32_t u = 0; u <= kFunctions / 64; ++u) pdata[unwind_at + 8 * u] = 1;
    builder.add_section(".pdata", pdata, 0x40000040);
    const uint32_t reloc_rva = pdata_rva + ((uint32_t(pdata.size()) + 0xFFF) & ~0xFFFu);
    QByteArray reloc(int(kPages * (8 + 512)), '\0');
    for (uint32_t p = 0; p < kPages; ++p) {
        const uint32_t at = p * (8 + 512);
        put32(reloc, at, kText + 0x1000 * (p % (text_size / 0x1000)));
        put32(reloc, at + 4, 8 + 512);
        for (uint32_t e = 0; e < 256; ++e) {
            const uint16_t entry = uint16_t(0xA000 | (e * 16));
            reloc[at + 8 + 2 * e] = char(entry & 0xFF);
            reloc[at + 9 + 2 * e] = char(entry >> 8);
        }
    }
    builder.add_section(".reloc", reloc, 0x42000040);
    builder.set_data_directory(3, pdata_rva, kFunctions * 12);
    builder.set_data_directory(5, reloc_rva, uint32_t(reloc.size()));
    if (builder.write(path)) return true;
    std::printf("cannot write %s\n", qPrintable(path));
    return false;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int measure(const QString& path) {
    md5_seconds(path);
    std::vector<double> md5, directories, deferred_time, exception_time, relocation_time;
    uint64_t functions = 0, relocations = 0;
    for (int run = 0; run < 5; ++run) {
        md5.push_back(md5_seconds(path));
        lumen::PEParser document(path);
        QStringList notes;
        QElapsedTimer timer;
        timer.start();
        const lumen::DataDirectories d =
            lumen::parse_data_directories(lumen::ImageReader(document.image(), document.pe()), notes);
        directories.push_back(double(timer.nsecsElapsed()) / 1e9);
        // The deferred ones, as the report reads them: the first use pays for them.
        timer.restart();
        d.exceptions();
        d.relocations();
        deferred_time.push_back(double(timer.nsecsElapsed()) / 1e9);
        timer.restart();
        const auto exceptions = document.pe().read_exception_directory();
        exception_time.push_back(double(timer.nsecsElapsed()) / 1e9);
        timer.restart();
        const auto relocs = document.pe().read_relocations();
        relocation_time.push_back(double(timer.nsecsElapsed()) / 1e9);
        functions = d.exception_function_count();
        relocations = d.relocations() ? d.relocations()->data->entries.size() : 0;
    }
    std::printf("%s: %llu exception entries, %llu relocations\n", qPrintable(path),
                (unsigned long long)functions, (unsigned long long)relocations);
    std::printf("  MD5 alone over the file:      median %8.2f ms\n", median(md5) * 1e3);
    std::printf("  the directories of the load:  median %8.2f ms   (%.2f %% of MD5)\n", median(directories) * 1e3,
                100 * median(directories) / median(md5));
    std::printf("  the deferred ones, first use: median %8.2f ms\n", median(deferred_time) * 1e3);
    std::printf("  pecoff's exception reader:    median %8.2f ms\n", median(exception_time) * 1e3);
    std::printf("  pecoff's relocation reader:   median %8.2f ms\n", median(relocation_time) * 1e3);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1) return measure(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir dir;
    const QString path = dir.filePath("directories.dll");
    if (!generate(path)) return 1;
    return measure(path);
}
