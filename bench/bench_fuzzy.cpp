// Our ssdeep and TLSH against libfuzzy and libtlsh on a corpus, in one run:
// every file's digests compared ("identical: N of N"), then the throughput
// of each over the whole corpus, one thread and every usable core, with MD5
// alone (OpenSSL) as the reference; medians of 3 passes and their ratios.
// The corpus is the files under the directories given, or else the test
// fixtures and 24 generated images of 4 KB to 24 MB.
//
//   bench_fuzzy [DIRECTORY...]
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fuzzy.h>
#include <openssl/evp.h>
#include <tlsh.h>

#include "analysis/ssdeep_digest.h"
#include "analysis/tlsh_digest.h"
#include "bench/bench_support.h"
#include "core/concurrency/worker_count.h"
#include "tests/support/payloads.h"
#include "tests/support/pe_builder.h"

namespace {

using lumen::bench::Clock;
using lumen::bench::median;

// Loads the whole corpus into memory first, so the digests work on byte arrays and disk reads stay
// out of the timings. Each file then goes through the library wrapper and our digest, with one
// thread and with the usable core count, and the strings are compared. After that the same corpus
// is passed to a timing lambda once for MD5 and once per row of a table of callables. The closing
// ratios pick rows by position, so the table's order and those indices must change together.
// Mismatches show only in the printed counts, not in the exit status.
std::string library_ssdeep(const QByteArray& bytes) {
    fuzzy_state* state = fuzzy_new();
    if (!state) return {};
    fuzzy_update(state, reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    char result[FUZZY_MAX_RESULT] = {};
    // Flags of 0 ask for libfuzzy's plain form, without collapsing repeated characters and with
    // the second half truncated. Any other flags would change the text that ours is compared with.
    fuzzy_digest(state, result, 0);
    fuzzy_free(state);
    return result;
}

std::string library_tlsh(const QByteArray& bytes) {
    Tlsh tlsh;
    tlsh.update(reinterpret_cast<const uint8_t*>(bytes.constData()), unsigned(bytes.size()));
    // The hash can be asked for only after final() has closed the input.
    tlsh.final();
    const char* hash = tlsh.getHash();
    // Building a std::string from a null pointer is undefined, so null becomes an empty string.
    // The text is copied here because the pointer belongs to the local tlsh object.
    return hash ? hash : "";
}

std::string md5(const QByteArray& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_md5(), nullptr);
    // The result is the raw digest, 16 bytes and not hex. The explicit length matters because a
    // digest may contain zero bytes, which would end a C string early.
    return std::string(reinterpret_cast<const char*>(digest), length);
}

QList<QByteArray> generated_corpus() {
    QList<QByteArray> corpus;
    for (const char* name : {"lumen32.exe", "lumen64.exe", "lumen_debug.exe", "lumen_exports.dll"}) {
        QFile file(QStringLiteral(LUMEN_FIXTURES_DIR "/") + QLatin1String(name));
        // A fixture that can't be opened is skipped, so the corpus holds between 24 and 28 files.
        if (file.open(QIODevice::ReadOnly)) corpus.append(file.readAll());
    }
    for (int i = 0; i < 24; ++i) {
        // The shift wraps after 13 steps: i = 12 gives 4096 << 12 = 16 MB, and i = 13 starts at 4
        // KB again with another seed. The last one, i = 23, gives 4096 << 10 = 4 MB.
        const qsizetype size = qsizetype(4096) << (i % 13);  // 4 KB .. 16 MB
        lumen::testing::PEBuilder builder;
        builder.add_section(".text", lumen::testing::module_like_payload(size, quint32(i)));
        // The offset of 100 keeps these seeds apart from the .text seeds, which run from 0 to 23.
        builder.add_section(".data", lumen::testing::random_payload(size / 4, quint32(i + 100)));
        // Every third image ends in a long run of one byte value. For i = 12 that is 8 MB of zeros
        // after 16 MB of .text and 4 MB of .data.
        if (i % 3 == 0) builder.set_overlay(QByteArray(size / 2, '\0'));
        corpus.append(builder.build());
    }
    return corpus;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QFile load("/proc/loadavg");
    // The line read still carries its own newline, so the format has none.
    if (load.open(QIODevice::ReadOnly)) std::printf("load average at start: %s", load.readLine().constData());
    QList<QByteArray> corpus;
    for (const QString& directory : QCoreApplication::arguments().mid(1)) {
        QDirIterator it(directory, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly)) corpus.append(file.readAll());
        }
    }
    // This also applies when directories were given but no file in them could be read.
    if (corpus.isEmpty()) corpus = generated_corpus();
    qint64 total = 0;
    for (const QByteArray& bytes : corpus) total += bytes.size();
    const unsigned cores = lumen::usable_cores();
    std::printf("corpus: %lld files, %.1f MB; %u usable cores\n", qlonglong(corpus.size()), double(total) / (1 << 20),
                cores);

    int same_ssdeep = 0, same_tlsh = 0;
    for (const QByteArray& bytes : corpus) {
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
        const auto size = size_t(bytes.size());
        const std::string ssdeep = library_ssdeep(bytes), tlsh = library_tlsh(bytes);
        // A file counts as identical only if both thread counts give the library's string. A match
        // on one thread and a mismatch on all cores adds 0.
        same_ssdeep += lumen::ssdeep_of(data, size, cores) == ssdeep && lumen::ssdeep_of(data, size, 1) == ssdeep;
        same_tlsh += lumen::tlsh_of(data, size, cores) == tlsh && lumen::tlsh_of(data, size, 1) == tlsh;
    }
    std::printf("ssdeep identical: %d of %lld\n", same_ssdeep, qlonglong(corpus.size()));
    std::printf("TLSH identical: %d of %lld\n", same_tlsh, qlonglong(corpus.size()));

    // Seconds for one pass of `digest` over the corpus, median of 3.
    const auto timed = [&](const std::function<void(const QByteArray&)>& digest) {
        std::vector<double> seconds;
        for (int pass = 0; pass < 3; ++pass) {
            const auto start = Clock::now();
            for (const QByteArray& bytes : corpus) digest(bytes);
            seconds.push_back(lumen::bench::seconds_since(start));
        }
        return median(seconds);
    };
    const auto bytes_of = [](const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); };
    const double mb = double(total) / (1 << 20);
    const double reference = timed([](const QByteArray& b) { md5(b); });
    std::printf("MD5 alone:                 %7.3f s  %7.1f MB/s\n", reference, mb / reference);
    struct Row {
        const char* name;
        std::function<void(const QByteArray&)> digest;
    };
    // Rows 0 to 2 are ssdeep and rows 3 to 5 are TLSH, each group with the library first, then one
    // thread, then every core.
    const std::vector<Row> rows = {
        {"libfuzzy ssdeep", [](const QByteArray& b) { library_ssdeep(b); }},
        {"our ssdeep, 1 thread", [&](const QByteArray& b) { lumen::ssdeep_of(bytes_of(b), size_t(b.size()), 1); }},
        {"our ssdeep, every core", [&](const QByteArray& b) { lumen::ssdeep_of(bytes_of(b), size_t(b.size()), cores); }},
        {"libtlsh TLSH", [](const QByteArray& b) { library_tlsh(b); }},
        {"our TLSH, 1 thread", [&](const QByteArray& b) { lumen::tlsh_of(bytes_of(b), size_t(b.size()), 1); }},
        {"our TLSH, every core", [&](const QByteArray& b) { lumen::tlsh_of(bytes_of(b), size_t(b.size()), cores); }},
    };
    std::vector<double> seconds;
    for (const Row& row : rows) {
        seconds.push_back(timed(row.digest));
        std::printf("%-26s %7.3f s  %7.1f MB/s  %.2fx MD5's time\n", row.name, seconds.back(), mb / seconds.back(),
                    seconds.back() / reference);
    }
    // Library time over our time, so above 1 means ours is faster: 2.0 s against 0.5 s prints
    // 4.00x.
    std::printf("ssdeep: ours %.2fx the library's speed on 1 thread, %.2fx on every core\n", seconds[0] / seconds[1],
                seconds[0] / seconds[2]);
    std::printf("TLSH:   ours %.2fx the library's speed on 1 thread, %.2fx on every core\n", seconds[3] / seconds[4],
                seconds[3] / seconds[5]);
    return 0;
}
