// Scanning a 256 MB file with 1,000 rules through the YARA Scanner tab, against
// the same libyara scan called directly in the same process on the same rules
// file. Prints the median of several alternating runs of each and their ratio.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "core/constants.h"
#include "ui/fake_ui.h"
#include "views/yara_scanner_widget.h"

#ifdef LUMEN_HAVE_YARA
#include <yara.h>
#endif

namespace {

constexpr qint64 FILE_BYTES = 256LL * 1024 * 1024;
constexpr int RULES = 1000;
constexpr int PLANTED = 10;  // rules whose hex string is written into the file
constexpr int RUNS = 9;

// A xorshift step that updates the caller's state in place. The state must start nonzero, because
// zero would stay zero forever; the fixed seeds below give the same rules and target bytes on each
// run.
uint64_t next_random(uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// Each rule: integer and text metadata, an 8-byte hex string and a text string.
QByteArray rules_text(QList<QByteArray>& hex_needles) {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    QByteArray text;
    for (int i = 0; i < RULES; ++i) {
        QByteArray needle(8, Qt::Uninitialized);
        for (char& c : needle) c = char(next_random(state) & 0xFF);
        hex_needles.append(needle);
        QByteArray hex;
        // Setting bit 0x100 forces three hex digits and mid(1) drops the first, which keeps
        // leading zeros: the byte 0x0A becomes "10a", then "0a", then "0A ". Without it, small
        // bytes would yield a single digit and a different hex string.
        for (char c : needle) hex += QByteArray::number(uchar(c) | 0x100, 16).mid(1).toUpper() + ' ';
        text += "rule r" + QByteArray::number(i) + " {\n  meta:\n    id = " + QByteArray::number(i) +
                "\n    family = \"bench\"\n  strings:\n    $a = { " + hex + "}\n    $b = \"marker" +
                QByteArray::number(i) + "xyz\"\n  condition:\n    any of them\n}\n";
    }
    return text;
}

bool write_scan_target(const QString& path, const QList<QByteArray>& hex_needles) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // A different seed from the one in rules_text, so the filler does not replay the sequence the
    // needles were taken from.
    uint64_t state = 0x2545F4914F6CDD1Dull;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < FILE_BYTES; written += chunk.size()) {
        auto* words = reinterpret_cast<uint64_t*>(chunk.data());
        // Refilling the whole chunk also wipes the needle planted in the previous one, so needle i
        // is planted in chunk i alone.
        for (qsizetype i = 0; i < chunk.size() / 8; ++i) words[i] = next_random(state);
        const int index = int(written / chunk.size());
        // Needle 3, for example, lands at 3 * 1048576 + 4096 = 3149824. Replacing 8 bytes with 8
        // keeps the chunk at 1 MiB, which the loop's count relies on.
        if (index < PLANTED) chunk.replace(4096, 8, hex_needles[index]);
        if (file.write(chunk) != chunk.size()) return false;
    }
    return true;
}

// CPU time of the calling thread in ms: the scan runs on it, and this is far
// steadier than wall time on a busy machine.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Takes a copy, so sorting leaves the caller's run order alone. The list must not be empty; with 9
// runs it returns index 4, the middle value, and an even count would give the upper of the two
// middle ones.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

#ifdef LUMEN_HAVE_YARA
// libyara also calls back for other events, such as the end of the scan, so only matching rules
// are counted. Returning CALLBACK_CONTINUE keeps the scan going; stopping early would make the
// direct side do less work.
int count_matches(YR_SCAN_CONTEXT*, int message, void*, void* user_data) {
    if (message == CALLBACK_MSG_RULE_MATCHING) ++*static_cast<int*>(user_data);
    return CALLBACK_CONTINUE;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef LUMEN_HAVE_YARA
    (void)argc;
    (void)argv;
    std::puts("bench_yara: built without libyara, nothing to measure");
    return 0;
#else
    // Must be set before QApplication is constructed, since that is when Qt picks its platform
    // plugin; it lets the benchmark run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString rules_path = dir.filePath(QStringLiteral("bench.yar"));
    const QString target = dir.filePath(QStringLiteral("target.bin"));
    QList<QByteArray> hex_needles;
    QFile rules_file(rules_path);
    // rules_text fills hex_needles as a side effect, so this has to run before write_scan_target,
    // which plants those needles.
    if (!rules_file.open(QIODevice::WriteOnly) || rules_file.write(rules_text(hex_needles)) < 0) return 1;
    // Closing flushes QFile's buffer; the compiler below opens the same path on its own and must
    // see the whole text.
    rules_file.close();
    if (!write_scan_target(target, hex_needles)) return 1;

    // Direct: libyara's own compiler and scan, no wrapper.
    yr_initialize();
    YR_COMPILER* compiler = nullptr;
    YR_RULES* direct_rules = nullptr;
    FILE* source = std::fopen(QFile::encodeName(rules_path).constData(), "r");
    if (!source || yr_compiler_create(&compiler) != ERROR_SUCCESS ||
        yr_compiler_add_file(compiler, source, nullptr, nullptr) != 0 ||
        yr_compiler_get_rules(compiler, &direct_rules) != ERROR_SUCCESS) {
        std::puts("bench_yara: direct compile failed");
        return 1;
    }
    std::fclose(source);
    // The compiled rules stay valid without the compiler that produced them.
    yr_compiler_destroy(compiler);
    // Encoded once here, so the path conversion stays out of the timed scans.
    const QByteArray native_target = QFile::encodeName(target);

    lumen::ui::FakeUi fake;
    lumen::YARAScannerWidget widget;
    fake.open_answers = {rules_path};
    widget.load_rule();
    widget.set_file(target);

    int direct_matches = 0;
    const auto direct_scan = [&] {
        // Reset for each scan, so the check at the end sees the last scan's count and not a sum
        // over all runs.
        direct_matches = 0;
        // The flag limits rule callbacks to rules that match, and the final 0 means no timeout.
        return yr_rules_scan_file(direct_rules, native_target.constData(), SCAN_FLAGS_REPORT_RULES_MATCHING,
                                  count_matches, &direct_matches, 0);
    };
    // Warm the page cache and both paths once.
    direct_scan();
    widget.scan_file();

    std::vector<double> direct_ms, widget_ms, direct_cpu, widget_cpu;
    QElapsedTimer timer;
    // Alternate which one goes first, so neither always runs on a warmer cache.
    for (int run = 0; run < RUNS; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            // Even runs start with the direct scan and odd runs with the widget: in run 0 turn 0
            // compares true with true, in run 1 turn 0 compares true with false.
            const bool direct_turn = (turn == 0) == (run % 2 == 0);
            const double cpu_start = thread_cpu_ms();
            timer.start();
            if (direct_turn) {
                if (direct_scan() != ERROR_SUCCESS) return 1;
                direct_ms.push_back(timer.nsecsElapsed() / 1e6);
                direct_cpu.push_back(thread_cpu_ms() - cpu_start);
            } else {
                widget.scan_file();
                widget_ms.push_back(timer.nsecsElapsed() / 1e6);
                widget_cpu.push_back(thread_cpu_ms() - cpu_start);
            }
        }
        std::printf("  run %d: direct %.1f ms (cpu %.1f), tab %.1f ms (cpu %.1f)\n", run + 1, direct_ms.back(),
                    direct_cpu.back(), widget_ms.back(), widget_cpu.back());
    }
    const QString first_line = widget.results_text->toPlainText().section(QLatin1Char('\n'), 0, 0);
    // Timings count only if both sides found the planted rules; a scan that failed or matched
    // nothing could otherwise pass for a fast one.
    if (!fake.messages.isEmpty() || direct_matches != PLANTED ||
        first_line != QStringLiteral("⚠ %1 YARA rule(s) matched!").arg(PLANTED)) {
        std::printf("bench_yara: unexpected results (direct %d matches, widget \"%s\")\n", direct_matches,
                    qPrintable(first_line));
        return 1;
    }
    std::printf("YARA scan, %lld MB, %d rules, %d matching, median of %d runs\n", FILE_BYTES >> 20, RULES, PLANTED,
                RUNS);
    std::printf("  libyara directly:   %8.1f ms wall, %8.1f ms cpu\n", median(direct_ms), median(direct_cpu));
    std::printf("  YARA Scanner tab:   %8.1f ms wall, %8.1f ms cpu\n", median(widget_ms), median(widget_cpu));
    // This divides one median by the other and does not take the median of per-run ratios. The
    // budget is only printed: exceeding it does not change the exit code.
    std::printf("  ratio tab/direct:   %8.3f wall, %8.3f cpu (budget 1.05)\n", median(widget_ms) / median(direct_ms),
                median(widget_cpu) / median(direct_cpu));
    yr_rules_destroy(direct_rules);
    yr_finalize();
    return 0;
#endif
}
