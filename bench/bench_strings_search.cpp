// The strings tab of an offscreen LumenWindow on three loaded files: the
// 256 MB image of bench_load (about 3.2 million strings), a file of 100,000
// strings, and a file whose one section is a single 4 MiB printable run.
// Prints medians of one change of the search text (painting included) and of
// switching to the strings tab, and the search alone against one pass of
// memchr over the arena-sized text, measured in this run. Each file's
// background work (ssdeep, TLSH, the image-wide insights) is done before
// its measurements start.
//
//   bench_strings_search   (bench_load must sit beside it: it writes the 256 MB image)
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "app/lumen_window.h"
#include "bench/bench_support.h"
#include "bench/window_bench_support.h"
#include "model/pe_parser.h"
#include "model/string_search.h"
#include "tests/support/pe_builder.h"
#include "views/strings_widget.h"

using namespace lumen;

namespace {

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double ms(const std::function<void()>& step) {
    QElapsedTimer timer;
    timer.start();
    step();
    return double(timer.nsecsElapsed()) / 1e6;
}

void report(const char* what, const std::vector<double>& samples, double budget) {
    const double value = median(samples);
    std::printf("  %-52s median %8.2f ms  (budget %3.0f ms, %2zu runs) %s\n", what, value, budget, samples.size(),
                value <= budget ? "ok" : "OVER");
}

// Typing, deleting and retyping: the texts a search box passes through.
const QStringList kSearchTexts = {"k", "ke", "ker", "kern", "kerne", "kernel", "kernel3", "kernel32", "kernel3",
                                  "kernel", "x", "xy", "a b", "", "q", "qw", ".", "/", "%d", ""};

// 100,000 NUL-separated strings of 4 to 40 characters, every fourth in UTF-16LE.
QByteArray hundred_thousand_strings() {
    QByteArray data;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 100000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const int length = 4 + int(state % 37);
        const bool wide = i % 4 == 0;
        for (int k = 0; k < length; ++k) {
            data += char(0x20 + (state >> (k % 50)) % 0x5F);
            if (wide) data += '\0';
        }
        data += QByteArray(2, '\0');
    }
    return data;
}

bool write_pe(const QString& path, const QByteArray& section) {
    testing::PEBuilder builder;
    builder.add_section(".rdata", section, 0x40000040);
    return builder.write(path);
}

void measure(QApplication& app, const char* label, const QString& path, double search_budget) {
    LumenWindow window;
    window.resize(1400, 900);
    window.show();
    app.processEvents();
    window.load_pe_file(path);
    app.processEvents();
    if (!window.pe_parser) {
        std::printf("%s: load failed\n", label);
        return;
    }
    lumen::bench::wait_for_background_work(app, window);
    const StringTable& strings = window.pe_parser->strings();
    std::printf("%s: %lld strings\n", label, static_cast<long long>(strings.size()));

    std::vector<double> switches;
    for (int run = 0; run < 7; ++run) {
        window.right_tabs->setCurrentIndex(LumenWindow::kResourcesTab);
        app.processEvents();
        switches.push_back(ms([&] {
            window.right_tabs->setCurrentIndex(LumenWindow::kStringsTab);
            app.processEvents();
        }));
    }
    report("switch to the strings tab", switches, 50);

    std::vector<double> changes, searches;
    QLineEdit* box = window.strings_widget->search_box;
    for (int round = 0; round < 3; ++round) {
        for (const QString& text : kSearchTexts) {
            changes.push_back(ms([&] {
                box->setText(text);
                app.processEvents();
            }));
        }
    }
    report("one change of the search text, painted", changes, search_budget);
    for (const char* text : {"kernel32", "k", "qw"})
        searches.push_back(ms([&] { find_strings(strings, StringQuery{text, QString(), 4}); }));
    report("  the search alone, from scratch", searches, search_budget);

    // Reference: one memchr pass over as many bytes as the strings have characters.
    qsizetype characters = 0;
    const double walk = ms([&] {
        for (const StringEntry& entry : strings) characters += entry.value.size();
    });
    std::printf("  %-52s %8.2f ms\n", "every entry made once, in order", walk);
    const QByteArray text(std::max<qsizetype>(characters, 1), 'a');
    std::vector<double> passes;
    volatile bool found = false;
    for (int run = 0; run < 5; ++run)
        passes.push_back(ms([&] { found = std::memchr(text.constData(), 'z', size_t(text.size())) != nullptr; }));
    std::printf("  %-52s median %8.2f ms  (%.1f MB; search / memchr %.1f)\n", "memchr over the strings' characters",
                median(passes), double(text.size()) / 1048576.0, median(searches) / std::max(median(passes), 1e-3));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;

    const QString big = dir.filePath("big.exe");
    if (lumen::bench::run_forwarded(QCoreApplication::applicationDirPath() + "/bench_load", {"--generate", big}) != 0) {
        std::printf("bench_load --generate failed\n");
        return 1;
    }
    const QString hundred = dir.filePath("hundred.exe");
    const QString huge = dir.filePath("huge.exe");
    if (!write_pe(hundred, hundred_thousand_strings()) ||
        !write_pe(huge, QByteArray("Kernel32 ").repeated((4 << 20) / 9).leftJustified(4 << 20, 'x')))
        return 1;

    measure(app, "256 MB image", big, 30);
    measure(app, "100,000 strings", hundred, 5);
    measure(app, "one 4 MiB printable run", huge, 30);
    return 0;
}
