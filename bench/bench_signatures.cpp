// What checking the signatures adds to the load of a big signed file: a
// ~256 MB PE is generated, signed here with osslsigncode (SHA-256, and
// SHA-1 with a nested SHA-256) from a throw-away certificate made with
// openssl, and each form is loaded (PEParser) and given the insights' image
// pass after the load (Authenticode digest, checksum, entropy, suspicious
// strings), which settles the signatures with the digests it computes, one
// per algorithm. The unsigned file's pass is the reference: the difference
// is what the signatures add, printed as a ratio to MD5 alone over the same
// file (budget 0.1). The signatures' own
// work (reading them, the chain, the verdicts) is timed apart too, as is
// the checksum. Needs osslsigncode and openssl.
//
//   bench_signatures         generate, sign and measure in a temp dir
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include "analysis/authenticode_digest.h"
#include "analysis/entropy_map.h"
#include "analysis/image_insights_job.h"
#include "analysis/signature_trust.h"
#include "bench/bench_support.h"
#include "model/pe_parser.h"
#include "pecoff/checksum.h"
#include "tests/support/pe_builder.h"

using namespace lumen::bench;

namespace {

QByteArray pseudo_random(qsizetype size, uint64_t seed, bool code_like) {
    QByteArray b(size, Qt::Uninitialized);
    uint64_t state = seed;
    static const uint8_t common[] = {0x00, 0xFF, 0x8B, 0x48, 0x89, 0xE8, 0x83, 0xC3, 0x4C, 0x24};
    for (qsizetype i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        b[i] = char(code_like && (state & 3) ? common[(state >> 8) % sizeof common] : uint8_t(state >> 16));
    }
    return b;
}

bool run(const QString& program, const QStringList& args, const QString& dir) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::printf("%s failed: %s\n", qPrintable(program), p.readAll().constData());
        return false;
    }
    return true;
}

struct Pass {
    double seconds = 0;
    size_t signatures = 0;
    QString verdict;
};

// The image pass as the window's insights make it after the load, the
// signatures read (and their chain checked) first as there.
Pass image_pass(const lumen::PEParser& document) {
    const auto start = Clock::now();
    const uint64_t size = uint64_t(document.image().size());
    lumen::ImageInsightInputs in{document.image(), lumen::authenticode_exclusions(document.pe()),
                                 lumen::entropy_block_size(size), document.sections(), document.strings(),
                                 lumen::read_signature_trust(document, lumen::default_verify_options())};
    const lumen::ImageInsightValues values = lumen::compute_image_insights(in);
    Pass pass;
    pass.seconds = seconds_since(start);
    if (values.trust) {
        pass.signatures = values.trust->signatures.signatures.size();
        if (pass.signatures) pass.verdict = QString::fromStdString(values.trust->signatures.signatures[0].verdict());
    }
    return pass;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (QStandardPaths::findExecutable("osslsigncode").isEmpty() || QStandardPaths::findExecutable("openssl").isEmpty()) {
        std::printf("osslsigncode and openssl are needed\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString d = dir.path();
    lumen::testing::PEBuilder builder;
    builder.set_pe32_plus(true);
    builder.add_section(".text", pseudo_random(144 << 20, 0x9E3779B97F4A7C15ull, true), 0x60000020);
    builder.add_section(".data", pseudo_random(112 << 20, 0x2545F4914F6CDD1Dull, false), 0xC0000040);
    const QString plain = dir.filePath("plain.exe");
    if (!builder.write(plain)) return 1;
    if (!run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30", "-subj",
                         "/CN=Bench Signer", "-keyout", "key.pem", "-out", "cert.pem"}, d) ||
        !run("osslsigncode", {"sign", "-certs", "cert.pem", "-key", "key.pem", "-h", "sha256", "-in", plain, "-out",
                              "sha256.exe"}, d) ||
        !run("osslsigncode", {"sign", "-certs", "cert.pem", "-key", "key.pem", "-h", "sha1", "-in", plain, "-out",
                              "sha1.exe"}, d) ||
        !run("osslsigncode", {"sign", "-certs", "cert.pem", "-key", "key.pem", "-h", "sha256", "-nest", "-in",
                              "sha1.exe", "-out", "nested.exe"}, d))
        return 1;

    const QString files[] = {plain, dir.filePath("sha256.exe"), dir.filePath("nested.exe")};
    std::printf("file: %.1f MB\n", double(QFile(plain).size()) / (1 << 20));
    md5_seconds(files[1]);  // warms the page cache
    std::vector<double> md5, load, passes[3], own, checksum;
    Pass last[3];
    for (int run_index = 0; run_index < 7; ++run_index) {
        md5.push_back(md5_seconds(files[1]));
        for (int f = 0; f < 3; ++f) {
            const auto start = Clock::now();
            lumen::PEParser document(files[f]);
            if (f == 0) load.push_back(seconds_since(start));
            last[f] = image_pass(document);
            passes[f].push_back(last[f].seconds);
            if (f != 2) continue;
            // The signatures' own work on the loaded file, without the digests.
            const auto own_start = Clock::now();
            lumen::SignatureTrustInputs in = lumen::read_signature_trust(document, lumen::default_verify_options());
            lumen::settle_signature_trust(std::move(in), {}, 0);
            own.push_back(seconds_since(own_start));
            const auto checksum_start = Clock::now();
            const auto* data = reinterpret_cast<const uint8_t*>(document.image().constData());
            volatile uint32_t sum = pecoff::compute_checksum(data, uint64_t(document.image().size()),
                                                             pecoff::checksum_field_offset(document.pe()));
            (void)sum;
            checksum.push_back(seconds_since(checksum_start));
        }
    }
    const double m = median(md5);
    std::printf("  MD5 alone over the file:                           median %6.0f ms\n", m * 1000);
    std::printf("  PEParser construction (unsigned):                  median %6.0f ms\n", median(load) * 1000);
    const char* names[] = {"unsigned", "signed, SHA-256", "signed, SHA-1 + nested SHA-256"};
    for (int f = 0; f < 3; ++f) {
        std::printf("  image pass, %-38s median %6.0f ms", names[f], median(passes[f]) * 1000);
        if (f > 0)
            std::printf("   adds %5.0f ms = %6.3f x MD5 (budget 0.1); %zu signatures, first: %s",
                        (median(passes[f]) - median(passes[0])) * 1000, (median(passes[f]) - median(passes[0])) / m,
                        last[f].signatures, qPrintable(last[f].verdict));
        std::printf("\n");
    }
    std::printf("  reading and judging the signatures alone (no digest): median %.1f ms = %.4f x MD5\n",
                median(own) * 1000, median(own) / m);
    std::printf("  PE checksum alone over the image:                    median %.1f ms = %.3f x MD5\n",
                median(checksum) * 1000, median(checksum) / m);
    return 0;
}
