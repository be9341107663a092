// What opening a carved PE from its parent's image costs against loading
// the same bytes from a file: a ~256 MB image (two big sections, imports)
// loaded by path, and the same bytes as a slice of a parent's image that
// holds them after a small stub. Both run the whole load, digests included;
// the carved load digests in memory, the file load while it reads.
//
//   bench_carved_open     prints both medians and their ratio
#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
#include "core/shared_bytes.h"
#include "model/pe_parser.h"
#include "tests/support/pe_builder.h"

using namespace lumen::bench;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    lumen::testing::PEBuilder b;
    b.add_section(".text", QByteArray(128 << 20, '\x90'));
    b.add_section(".data", QByteArray(112 << 20, 'd'), 0xC0000040);
    b.add_import("KERNEL32.dll", {{"ExitProcess", {}}});
    const QByteArray inner = b.build();
    const QString path = dir.filePath("inner.exe");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(inner) != inner.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    file.close();
    const QByteArray parent_image = QByteArray(4096, 's') + inner;

    std::vector<double> from_file, from_image;
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        { const lumen::PEParser document(path); }
        from_file.push_back(seconds_since(start));
        start = Clock::now();
        {
            const lumen::PEParser document(lumen::shared_slice(parent_image, 4096, uint64_t(inner.size())),
                                           path + QStringLiteral("@0x00001000"), path);
        }
        from_image.push_back(seconds_since(start));
    }
    std::printf("%.1f MB PE, 5 loads each\n", double(inner.size()) / 1e6);
    std::printf("  from its file:          median %6.0f ms\n", median(from_file) * 1e3);
    std::printf("  from the parent's image: median %6.0f ms   ratio %.2f\n", median(from_image) * 1e3,
                median(from_image) / median(from_file));
    return 0;
}
