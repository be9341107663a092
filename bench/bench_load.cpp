// Load time and peak memory of PEParser on two generated files: a ~256 MB PE
// (a big code section, a big data section with text, an overlay) and a file
// shaped like a real 26 MB DLL (code, read-only data dense in strings, data,
// relocations, resources, imports and exports; about one string per 70
// bytes). Each is measured against MD5 alone over the same file, in the same
// process: MD5 is serial, the floor of a load that must hash the file. The
// processor time of a construction shows how much work its threads share; on
// a machine with fewer free cores than that, the ratio grows with it.
//
//   bench_load                       generate both files in a temp dir, measure each in a child
//   bench_load PATH                  measure on an existing file (the child's mode)
//   bench_load --generate PATH       only write the 256 MB file
//   bench_load --generate-dll PATH   only write the DLL-shaped file
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "core/constants.h"
#include "model/pe_parser.h"
#include "tests/support/pe_builder.h"

using namespace lumen::bench;

namespace {

struct Rng {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// Machine-code-like bytes: skewed opcode/operand values, so short printable
// runs turn up about as often as in real code.
QByteArray code_bytes(Rng& rng, qsizetype size) {
    static const uint8_t common[] = {0x00, 0xFF, 0x8B, 0x48, 0x89, 0xE8, 0x83, 0xC3, 0x4C, 0x24,
                                     0x0F, 0x85, 0x74, 0x75, 0x45, 0x44, 0x8D, 0x33, 0xC0, 0x01};
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        const uint64_t r = rng.next();
        b[i] = char((r & 3) ? common[(r >> 8) % sizeof common] : uint8_t(r >> 16));
    }
    return b;
}

// Data-section-like bytes in blocks of 4 KiB: noise, small integers, or text
// (NUL-separated ASCII strings and UTF-16LE strings); `text_blocks` of every
// ten blocks are text.
QByteArray data_bytes(Rng& rng, qsizetype size, int text_blocks = 3) {
    QByteArray b(size, '\0');
    qsizetype at = 0;
    while (at < size) {
        const qsizetype block = std::min<qsizetype>(size - at, 4096);
        const uint64_t kind = rng.next() % 10;
        if (kind >= uint64_t(10 - text_blocks)) {
            qsizetype i = 0;
            while (i + 100 < block) {
                const int length = 4 + int(rng.next() % 36);
                const bool wide = rng.next() % 4 == 0;
                for (int k = 0; k < length; ++k) {
                    b[at + i] = char(0x20 + rng.next() % 0x5F);
                    i += wide ? 2 : 1;
                }
                i += 1 + qsizetype(rng.next() % 4);
            }
        } else if (kind < uint64_t((10 - text_blocks) / 2)) {
            for (qsizetype i = 0; i < block; ++i) b[at + i] = char(rng.next());
        } else {
            for (qsizetype i = 0; i < block; i += 4) b[at + i] = char(rng.next() % 16);
        }
        at += block;
    }
    return b;
}

QByteArray noise(Rng& rng, qsizetype size) {
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i + 8 <= size; i += 8) {
        const uint64_t r = rng.next();
        std::memcpy(b.data() + i, &r, 8);
    }
    return b;
}

QByteArray name(Rng& rng, const char* prefix) {
    QByteArray n(prefix);
    const int length = 6 + int(rng.next() % 18);
    for (int k = 0; k < length; ++k) n += char('a' + rng.next() % 26);
    return n;
}

bool write(const lumen::testing::PEBuilder& builder, const QString& path) {
    if (builder.write(path)) return true;
    std::printf("cannot write %s\n", qPrintable(path));
    return false;
}

bool generate(const QString& path) {
    Rng rng;
    lumen::testing::PEBuilder builder;
    builder.set_pe32_plus(true);
    builder.add_section(".text", code_bytes(rng, 112 << 20), 0x60000020);
    builder.add_section(".data", data_bytes(rng, 96 << 20), 0xC0000040);
    builder.set_overlay(noise(rng, 48 << 20));
    return write(builder, path);
}

bool generate_dll(const QString& path) {
    Rng rng;
    lumen::testing::PEBuilder builder;
    builder.set_pe32_plus(true).set_dll(true);
    builder.add_section(".text", code_bytes(rng, 17 << 20), 0x60000020);
    builder.add_section(".rdata", data_bytes(rng, 5 << 20, 6), 0x40000040);
    builder.add_section(".data", data_bytes(rng, 2 << 20), 0xC0000040);
    builder.add_section(".reloc", data_bytes(rng, 512 << 10, 0), 0x42000040);
    for (int dll = 0; dll < 24; ++dll) {
        QList<lumen::testing::BuilderImport> functions;
        for (int f = 0; f < 40; ++f) functions.append({name(rng, "Func"), {}});
        builder.add_import(name(rng, "lib") + ".dll", functions);
    }
    for (int e = 0; e < 3000; ++e) builder.add_export({name(rng, "Export"), 0x1000u + uint32_t(e) * 16, {}});
    for (uint32_t id = 1; id <= 48; ++id) builder.add_resource({uint32_t(lumen::RT_ICON), id, 1033, noise(rng, 24 << 10)});
    builder.add_resource({uint32_t(lumen::RT_VERSION), uint32_t(1), 1033, data_bytes(rng, 4096, 10)});
    return write(builder, path);
}

int measure(const QString& path) {
    const double file_mb = double(QFile(path).size()) / (1 << 20);
    const long base_kb = status_kb("VmRSS:");
    md5_seconds(path);  // warms the page cache like every later run
    std::vector<double> reference, load, load_cpu;
    qsizetype strings = 0;
    for (int run = 0; run < 5; ++run) {
        reference.push_back(md5_seconds(path));
        const double cpu_start = cpu_seconds();
        const auto start = Clock::now();
        try {
            lumen::PEParser parser(path);
            load.push_back(seconds_since(start));
            load_cpu.push_back(cpu_seconds() - cpu_start);
            strings = parser.strings().size();
        } catch (const lumen::PEParseError& e) {
            std::printf("load failed: %s\n", e.what());
            return 1;
        }
    }
    const double peak_mb = double(status_kb("VmHWM:")) / 1024;
    const double base_mb = double(base_kb) / 1024;
    std::printf("%s: %.1f MB, %lld strings (one per %.0f bytes)\n", qPrintable(QFileInfo(path).fileName()), file_mb,
                static_cast<long long>(strings), file_mb * (1 << 20) / double(std::max<qsizetype>(strings, 1)));
    std::printf("  MD5 alone over the file:  median %6.0f ms\n", median(reference) * 1000);
    std::printf("  PEParser construction:    median %6.0f ms   ratio %.2f (budget 1.1)\n", median(load) * 1000,
                median(load) / median(reference));
    std::printf("  processor time of a construction: median %.0f ms on all threads (%.1f cores busy on average)\n",
                median(load_cpu) * 1000, median(load_cpu) / median(load));
    std::printf("  peak RSS %.1f MB (%.1f MB before loading) = %.2f x file; budget 1.3 x file + 20 MB = %.1f MB\n",
                peak_mb, base_mb, peak_mb / file_mb, 1.3 * file_mb + 20);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--generate") return generate(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    if (argc > 2 && QByteArray(argv[1]) == "--generate-dll") return generate_dll(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    if (argc > 1) return measure(QString::fromLocal8Bit(argv[1]));

    QTemporaryDir dir;
    int status = 0;
    for (const auto& [make, name] : {std::pair{&generate, "big.exe"}, std::pair{&generate_dll, "dll.dll"}}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        if (!make(path)) return 1;
        // A fresh process, so that its peak resident memory is the load's own.
        status |= lumen::bench::run_forwarded(QCoreApplication::applicationFilePath(), {path});
        QFile::remove(path);
    }
    return status;
}
