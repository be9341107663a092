// What the wrapper scan costs: the 256 MB image that bench_load makes (code,
// text-heavy data and an overlay), against MD5 alone over the same file, and
// on a file whose overlay is a run of format signatures, every eight bytes.
// The scan runs after the load, over the document's image. Then extracting
// two 48 MB NSIS installers that makensis builds (LZMA solid, zlib not
// solid) against xz and gzip decoding the same raw stream to a file in the
// same directory (xz reads NSIS's LZMA as a raw LZMA1 stream; gzip reads the
// raw deflate block behind a gzip header). NSIS's bzip2 is no bzip2 stream
// that the bzip2 tool reads, so it has no such partner.
//
//   bench_wrappers           generate the files in a temp dir and measure
//   bench_wrappers --nsis    only the NSIS extraction
//   bench_wrappers PATH      measure the scan on an existing file
#include <QCoreApplication>
#include <QProcess>
#include <QtEndian>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "bench/bench_support.h"
#include "bundle/extraction_directory.h"
#include "model/pe_parser.h"
#include "tests/support/pe_builder.h"
#include "wrappers/nsis_installer.h"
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

// 48 MB of text-like lines with numbers that do not repeat: compressible,
// as installers' files mostly are, but not trivially.
QByteArray installer_payload() {
    QByteArray payload;
    payload.reserve(48 << 20);
    uint64_t x = 88172645463325252ull;
    while (payload.size() < (48 << 20)) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        payload += "entry " + QByteArray::number(x % 1000003) + " value " + QByteArray::number(x >> 40, 16) + '\n';
    }
    return payload;
}

// The one file's decoded stream as the command-line tool reads it: for LZMA
// the raw stream after the five property bytes, for deflate its block
// behind a gzip header.
QByteArray tool_input(const QByteArray& image, const lumen::NsisInstaller& installer) {
    const qsizetype stream = qsizetype(installer.first_header) + 28;
    if (installer.solid) return image.mid(stream + 5);
    auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(image.constData() + at); };
    const qsizetype data = stream + 4 + qsizetype(u32(stream) & 0x7FFFFFFF);
    const qsizetype block = data + qsizetype(installer.members.first().data_offset);
    return QByteArray::fromHex("1f8b0800000000000003") + image.mid(block + 4, qsizetype(u32(block) & 0x7FFFFFFF));
}

double tool_seconds(const QString& program, const QStringList& arguments, const QString& input, const QString& output) {
    const auto start = Clock::now();
    QProcess tool;
    tool.setStandardInputFile(input);
    tool.setStandardOutputFile(output, QIODevice::Truncate);
    tool.start(program, arguments);
    tool.waitForFinished(-1);
    return seconds_since(start);
}

void measure_nsis(const QString& directory) {
    const QByteArray payload = installer_payload();
    QFile file(directory + "/payload.bin");
    if (!file.open(QIODevice::WriteOnly) || file.write(payload) != payload.size()) return;
    file.close();
    for (const char* form : {"lzma", "zlib"}) {
        const bool solid = std::strcmp(form, "lzma") == 0;
        const QString name = QString::fromLatin1(form);
        QFile script(directory + "/" + name + ".nsi");
        if (!script.open(QIODevice::WriteOnly)) return;
        script.write(QStringLiteral("SetCompressor %1 %2\nOutFile \"%2.exe\"\nInstallDir \"$TEMP\\x\"\nSection\n"
                                    "SetOutPath \"$INSTDIR\"\nFile \"payload.bin\"\nSectionEnd\n")
                         .arg(solid ? "/SOLID" : "", name)
                         .toUtf8());
        script.close();
        QProcess makensis;
        makensis.setWorkingDirectory(directory);
        makensis.start("makensis", {"-V1", name + ".nsi"});
        if (!makensis.waitForFinished(-1) || makensis.exitCode() != 0) {
            std::printf("makensis failed for %s (is it installed?)\n", form);
            return;
        }
        const lumen::PEParser document(directory + "/" + name + ".exe");
        const std::optional<uint64_t> at =
            lumen::nsis_first_header(document.image(), uint64_t(document.image().size() - document.overlay().size()));
        if (!at) return;
        const lumen::NsisInstaller installer = lumen::read_nsis(document.image(), *at, true, false);
        const QString raw = directory + "/" + name + ".raw", decoded = directory + "/" + name + ".decoded";
        QFile tool_file(raw);
        if (!tool_file.open(QIODevice::WriteOnly)) return;
        tool_file.write(tool_input(document.image(), installer));
        tool_file.close();
        const QString program = solid ? "xz" : "gzip";
        const QStringList arguments = solid ? QStringList{"--format=raw", "--lzma1=lc=3,lp=0,pb=2,dict=8MiB", "-dc"} : QStringList{"-dc"};
        std::vector<double> ours, tool;
        bool whole = true;
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            lumen::ExtractionDirectory target(directory + "/out-" + name);
            for (const auto& outcome : lumen::extract_nsis(document.image(), installer, target, {}))
                whole = whole && outcome.written.has_value();
            ours.push_back(seconds_since(start));
            tool.push_back(tool_seconds(program, arguments, raw, decoded));
        }
        QFile written(directory + "/out-" + name + "/$INSTDIR/payload.bin");
        whole = whole && written.open(QIODevice::ReadOnly) && written.readAll() == payload;
        std::printf("NSIS %s%s, %.1f MB installer, 48 MB file (%s):\n", form, solid ? " solid" : "",
                    double(document.image().size()) / 1e6, whole ? "extracted whole" : "NOT EXTRACTED WHOLE");
        std::printf("  extract_nsis to a directory: median %6.0f ms\n", median(ours) * 1e3);
        std::printf("  %-4s over the same stream:    median %6.0f ms   ratio ours/tool %.2f\n", qPrintable(program),
                    median(tool) * 1e3, median(ours) / median(tool));
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (argc > 1 && QByteArray(argv[1]) == "--nsis") {
        measure_nsis(dir.path());
        return 0;
    }
    if (argc > 1) {
        measure(QString::fromLocal8Bit(argv[1]));
        return 0;
    }
    const QString big = dir.filePath("big.exe"), signatures = dir.filePath("signatures.exe");
    const QString bench_load = QCoreApplication::applicationDirPath() + "/bench_load";
    if (run_forwarded(bench_load, {"--generate", big}) != 0 || !write_signatures(signatures)) {
        std::fprintf(stderr, "could not generate the files\n");
        return 1;
    }
    measure(big);
    measure(signatures);
    measure_nsis(dir.path());
    return 0;
}
