// What the wrapper scan costs: the 256 MB image that bench_load makes (code,
// text-heavy data and an overlay), against MD5 alone over the same file, and
// on a file whose overlay is a run of format signatures, every eight bytes.
// The scan runs after the load, over the document's image.
//
//   bench_wrappers           generate both files in a temp dir and measure
//   bench_wrappers PATH      measure on an existing file
#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
#include "model/pe_parser.h"
#include "tests/support/pe_builder.h"
#include "wrappers/wrappers.h"

using namespace lumen::bench;

namespace {

void measure(const QString& path) {
    const lumen::PEParser document(path);
    std::vector<double> md5, scan;
    size_t carved = 0;
    for (int i = 0; i < 5; ++i) {
        md5.push_back(md5_seconds(path));
        const auto start = Clock::now();
        const lumen::WrapperScan result = lumen::scan_wrappers(document);
        scan.push_back(seconds_since(start));
        carved = size_t(result.carved.size());
    }
    std::printf("%s: %.1f MB, %zu carved\n", qPrintable(QFileInfo(path).fileName()),
                double(QFileInfo(path).size()) / 1e6, carved);
    std::printf("  MD5 alone over the file:  median %6.0f ms\n", median(md5) * 1e3);
    std::printf("  wrapper scan:             median %6.0f ms   ratio %.3f (budget 0.1)\n", median(scan) * 1e3,
                median(scan) / median(md5));
}

bool write_signatures(const QString& path) {
    QByteArray overlay;
    const char* starts[] = {"MZ\0\0\0\0\0\0", "7z\xBC\xAF\x27\x1C\0\0", "Rar!\x1A\x07\0\0", "\x1F\x8B\x08\0\0\0\0\0",
                            "MSCF\0\0\0\0"};
    for (int i = 0; overlay.size() < (16 << 20); ++i) overlay += QByteArray(starts[i % 5], 8);
    lumen::testing::PEBuilder b;
    b.add_section(".text", QByteArray(0x200, '\xC3'));
    b.set_overlay(overlay);
    return b.write(path);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc > 1) {
        measure(QString::fromLocal8Bit(argv[1]));
        return 0;
    }
    QTemporaryDir dir;
    const QString big = dir.filePath("big.exe"), signatures = dir.filePath("signatures.exe");
    const QString bench_load = QCoreApplication::applicationDirPath() + "/bench_load";
    if (run_forwarded(bench_load, {"--generate", big}) != 0 || !write_signatures(signatures)) {
        std::fprintf(stderr, "could not generate the files\n");
        return 1;
    }
    measure(big);
    measure(signatures);
    return 0;
}
