// Load time and peak memory of PEParser on a generated ~256 MB PE (a big code
// section, a big data section with text, an overlay), against reading the
// same file once and computing MD5, SHA-1 and SHA-256 one after the other.
//
//   bench_load                   generate the file in a temp dir, measure in a child
//   bench_load PATH              measure on an existing file (the child's mode)
//   bench_load --generate PATH   only write the generated file
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "model/pe_parser.h"
#include "tests/support/pe_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Rng {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// Machine-code-like bytes: skewed opcode/operand values, few printable runs.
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

// Data-section-like bytes: blocks of noise, of small integers and of text
// (NUL-separated ASCII strings and UTF-16LE strings).
QByteArray data_bytes(Rng& rng, qsizetype size) {
    QByteArray b(size, '\0');
    qsizetype at = 0;
    while (at < size) {
        const qsizetype block = std::min<qsizetype>(size - at, 4096);
        const uint64_t kind = rng.next() % 10;
        if (kind < 4) {
            for (qsizetype i = 0; i < block; ++i) b[at + i] = char(rng.next());
        } else if (kind < 7) {
            for (qsizetype i = 0; i < block; i += 4) b[at + i] = char(rng.next() % 16);
        } else {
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

// Read once, then the three digests one after the other on each chunk.
double reference_seconds(const QString& path) {
    const auto start = Clock::now();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return -1;
    EVP_MD_CTX* ctx[3] = {EVP_MD_CTX_new(), EVP_MD_CTX_new(), EVP_MD_CTX_new()};
    EVP_DigestInit_ex(ctx[0], EVP_md5(), nullptr);
    EVP_DigestInit_ex(ctx[1], EVP_sha1(), nullptr);
    EVP_DigestInit_ex(ctx[2], EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    for (qint64 n; (n = f.read(buffer.data(), qint64(buffer.size()))) > 0;)
        for (EVP_MD_CTX* c : ctx) EVP_DigestUpdate(c, buffer.data(), size_t(n));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (EVP_MD_CTX* c : ctx) {
        EVP_DigestFinal_ex(c, digest, &length);
        EVP_MD_CTX_free(c);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long status_kb(const char* field) {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int measure(const QString& path) {
    const double file_mb = double(QFile(path).size()) / (1 << 20);
    const long base_kb = status_kb("VmRSS:");
    std::vector<double> reference, load;
    qsizetype strings = 0;
    for (int run = 0; run < 5; ++run) {
        reference.push_back(reference_seconds(path));
        const auto start = Clock::now();
        try {
            lumen::PEParser parser(path);
            load.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            strings = parser.strings.size();
        } catch (const lumen::PEParseError& e) {
            std::printf("load failed: %s\n", e.what());
            return 1;
        }
    }
    const long peak_kb = status_kb("VmHWM:");
    std::printf("file %.1f MB, %lld strings\n", file_mb, static_cast<long long>(strings));
    std::printf("read + MD5, SHA-1, SHA-256 sequential: median %.0f ms\n", median(reference) * 1000);
    std::printf("PEParser construction:                 median %.0f ms\n", median(load) * 1000);
    std::printf("ratio load / reference: %.2f (budget 1.5)\n", median(load) / median(reference));
    std::printf("peak RSS %.1f MB (process before loading %.1f MB) = %.2f x file size (budget 2.5)\n",
                double(peak_kb) / 1024, double(base_kb) / 1024, double(peak_kb) / 1024 / file_mb);
    return 0;
}

bool generate(const QString& path) {
    Rng rng;
    lumen::testing::PEBuilder builder;
    builder.set_pe32_plus(true);
    builder.add_section(".text", code_bytes(rng, 112 << 20), 0x60000020);
    builder.add_section(".data", data_bytes(rng, 96 << 20), 0xC0000040);
    builder.set_overlay(noise(rng, 48 << 20));
    if (!builder.write(path)) {
        std::printf("cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--generate") return generate(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    if (argc > 1) return measure(QString::fromLocal8Bit(argv[1]));

    QTemporaryDir dir;
    const QString path = dir.filePath("big.exe");
    if (!generate(path)) return 1;
    // A fresh process, so that its peak resident memory is the load's own.
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {path});
    child.waitForFinished(-1);
    return child.exitCode();
}
