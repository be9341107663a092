// lumen-report on a batch and on one big file, in one run:
//  1. 2,000 generated PEs of 10 to 500 KB reported with -j = cores: files per
//     second, CPU use and peak memory of the report process (median of 3),
//     with the default options and with --no-insights; then a set of 32
//     generated DLLs of 2 to 30 MB shaped like real ones (code, strings,
//     resources, imports and exports, an overlay sometimes). For both sets
//     the full report with -j1 against -j = cores gives the scaling, and
//     with --baseline PROGRAM an earlier lumen-report runs the same files
//     in the same run, for the ratio of throughputs.
//  2. The ~256 MB image that bench_load generates: lumen-report on it against
//     its --no-insights run (ratio), the time until the window shows ssdeep
//     and TLSH after its open against MD5 alone over the file (ratio), and
//     the window's open of the same file (load_pe_file and its events in a
//     shown offscreen LumenWindow, as bench_window times it, in a child process
//     of this program), medians of alternating runs, their ratio (budget 1.2)
//     and the peak memory of both processes against the file size.
//  3. One report of a 6 MB file while busy-loop processes at normal priority
//     keep every usable core busy, against the same report on a quiet
//     machine: medians of the wall time and of the report's own processor
//     time, and their ratio. The report waits only for threads at normal
//     priority, so it gets its fair share of the cores and is not starved.
//
//   bench_report [--report PROGRAM] [--baseline PROGRAM] [--generator BENCH_LOAD] [--keep DIRECTORY]
//                [--busy-only | --batch-only | --big-only]
//   --keep writes the generated files below DIRECTORY and leaves them there
//   (for profiling a run by hand on the same files).
//   bench_report --window PATH TIMES  (the child's mode: time the window's loads)
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <QPlainTextEdit>
#include <QThread>
#include <csignal>
#include <unistd.h>

#include "app/lumen_window.h"
#include "bench/bench_support.h"
#include "core/concurrency/worker_count.h"
#include "tests/support/payloads.h"
#include "tests/support/pe_builder.h"
#include "ui/fake_ui.h"
#include "views/insights_widget.h"

extern char** environ;

namespace {

using lumen::bench::Clock;
using lumen::bench::median;
constexpr int kFiles = 2000;
constexpr int kBatchRuns = 3;
constexpr int kBigRuns = 5;

struct Rng {
    uint64_t state = 0x243F6A8885A308D3ull;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// Code, text with strings, an overlay sometimes, imports and resources; the
// sizes of the parts add up to about `size` bytes.
QByteArray small_pe(Rng& rng, qsizetype size) {
    lumen::testing::PEBuilder builder;
    const qsizetype code = size / 2;
    QByteArray text_bytes(code, Qt::Uninitialized);
    for (qsizetype i = 0; i < code; ++i) text_bytes[i] = char(rng.next() % 7 == 0 ? 0xC3 : rng.next());
    builder.add_section(".text", text_bytes, 0x60000020);
    QByteArray data;
    while (data.size() < size / 3) {
        data += "message number " + QByteArray::number(qulonglong(rng.next() % 100000)) + '\0';
        data += QByteArray(int(rng.next() % 24), '\0');
    }
    builder.add_section(".rdata", data, 0x40000040);
    builder.add_import("KERNEL32.dll", {{"ExitProcess", {}}, {"GetProcAddress", {}}, {"LoadLibraryA", {}}});
    builder.add_import("USER32.dll", {{"MessageBoxA", {}}});
    builder.add_resource({uint32_t(10), uint32_t(1), 1033, QByteArray(int(size / 20), 'r')});
    if (rng.next() % 4 == 0) builder.set_overlay(QByteArray(int(size / 10), 'o'));
    return builder.build();
}

struct ChildRun {
    double seconds = 0;
    double cpu_seconds = 0;  // user + system
    double system_seconds = 0;  // in the kernel: reads, page faults, the page-table lock
    long peak_kb = 0;        // largest resident set
    int exit_code = -1;
};

// Runs `program` and waits for it with wait4, so the figures are that child's own.
ChildRun run_child(const QString& program, const QStringList& arguments) {
    std::vector<QByteArray> storage{QFile::encodeName(program)};
    for (const QString& argument : arguments) storage.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& item : storage) argv.push_back(item.data());
    argv.push_back(nullptr);
    ChildRun run;
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.seconds = lumen::bench::seconds_since(start);
    run.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.system_seconds = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    run.peak_kb = usage.ru_maxrss;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Times `kBigRuns` opens of `path` in one shown window, load and events as in
// bench_window, and until the Insights tab shows ssdeep and TLSH (which
// follow the load as jobs in the background); writes "{open} {complete}" in ms
// to `times_path`, one line per open.
int window_child(const QString& path, const QString& times_path) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "bench_report";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    lumen::ui::FakeUi fake;
    QFile times(times_path);
    if (!times.open(QIODevice::WriteOnly)) return 1;
    lumen::LumenWindow window;
    window.resize(1400, 900);
    window.show();
    app.processEvents();
    for (int run = 0; run < kBigRuns; ++run) {
        const auto start = Clock::now();
        window.load_pe_file(path);
        app.processEvents();
        const double open_ms = lumen::bench::seconds_since(start) * 1000;
        if (!window.pe_parser) return 1;
        while (window.insights_widget->fingerprints_text->toPlainText().contains(QStringLiteral("being computed"))) {
            QThread::msleep(2);
            app.processEvents();
        }
        const double complete_ms = lumen::bench::seconds_since(start) * 1000;
        times.write(QByteArray::number(open_ms) + ' ' + QByteArray::number(complete_ms) + '\n');
    }
    return 0;
}

// A DLL shaped like a real one of about `size` bytes: code with the
// repetition of compiled modules, read-only data with strings, random data,
// a large resource, imports and exports, an overlay sometimes.
QByteArray real_dll(Rng& rng, qsizetype size, quint32 seed) {
    lumen::testing::PEBuilder builder;
    builder.set_dll(true).set_pe32_plus(rng.next() % 2 == 0);
    builder.add_section(".text", lumen::testing::module_like_payload(size / 2, seed), 0x60000020);
    QByteArray data;
    while (data.size() < size / 8) {
        data += "component " + QByteArray::number(qulonglong(rng.next() % 100000)) + " failed: error %d\0";
        data += QByteArray(int(rng.next() % 16), '\0');
    }
    builder.add_section(".rdata", data, 0x40000040);
    builder.add_section(".data", lumen::testing::random_payload(size / 10, seed + 1), 0xC0000040);
    builder.add_import("KERNEL32.dll", {{"CreateFileW", {}}, {"ReadFile", {}}, {"VirtualAlloc", {}}});
    builder.add_import("ADVAPI32.dll", {{"RegOpenKeyExW", {}}, {"CryptAcquireContextW", {}}});
    for (int e = 0; e < 40; ++e)
        builder.add_export({"Export" + QByteArray::number(e), uint32_t(0x1000 + 16 * e), {}});
    builder.add_resource({uint32_t(10), uint32_t(1), 1033, lumen::testing::module_like_payload(size / 8, seed + 2)});
    if (rng.next() % 4 == 0) builder.set_overlay(lumen::testing::random_payload(size / 10, seed + 3));
    return builder.build();
}

struct SetFigures {
    double wall = 0;
    double cpu = 0;
    double system = 0;
    long peak_kb = 0;
};

SetFigures run_set(const QString& report, const QStringList& arguments, int runs) {
    std::vector<double> seconds, cpu, system;
    SetFigures figures;
    for (int run = 0; run < runs; ++run) {
        const ChildRun r = run_child(report, arguments);
        if (r.exit_code != 0) std::printf("  run %d: exit status %d\n", run, r.exit_code);
        seconds.push_back(r.seconds);
        cpu.push_back(r.cpu_seconds);
        system.push_back(r.system_seconds);
        figures.peak_kb = std::max(figures.peak_kb, r.peak_kb);
    }
    figures.wall = median(seconds);
    figures.cpu = median(cpu);
    figures.system = median(system);
    return figures;
}

// The set's figures with -j = cores, full and --no-insights; the full
// report's scaling from -j1; the baseline's throughput on the same files.
void report_set(const QString& report, const QString& baseline, const QString& directory, int files, qint64 total) {
    const unsigned cores = lumen::usable_cores();
    const QStringList common{"--jsonl", "-o", QProcess::nullDevice(), directory};
    const auto jobs = [](unsigned n) { return QStringList{"-j", QString::number(n)}; };
    double full_wall = 0;
    // The whole report, then without the Insights values (whose fuzzy hashes dominate).
    for (const QStringList& extra : {QStringList(), QStringList{"--no-insights"}}) {
        const SetFigures f = run_set(report, extra + jobs(cores) + common, kBatchRuns);
        if (extra.isEmpty()) full_wall = f.wall;
        std::printf(" %s\n", extra.isEmpty() ? "default options:" : "--no-insights:");
        std::printf("  median %.2f s = %.1f files/s, %.1f MB/s\n", f.wall, files / f.wall,
                    double(total) / (1 << 20) / f.wall);
        std::printf("  CPU %.2f s = %.1f cores busy of %u (%.0f%%), of which in the kernel %.2f s\n", f.cpu,
                    f.cpu / f.wall, cores, 100.0 * f.cpu / f.wall / cores, f.system);
        std::printf("  peak RSS of the report process %.1f MB\n", double(f.peak_kb) / 1024);
    }
    const SetFigures one = run_set(report, jobs(1) + common, 1);
    std::printf(" default options, -j1: %.2f s = %.1f files/s; scaling -j1 -> -j%u: %.2fx\n", one.wall,
                files / one.wall, cores, one.wall / full_wall);
    if (!baseline.isEmpty()) {
        const SetFigures base = run_set(baseline, jobs(cores) + common, kBatchRuns);
        std::printf(" baseline %s, default options, -j%u: median %.2f s = %.1f files/s, %.1f cores busy; "
                    "throughput ratio ours / baseline %.2fx\n",
                    qPrintable(baseline), cores, base.wall, files / base.wall, base.cpu / base.wall,
                    base.wall / full_wall);
    }
}

// Other work on the machine slows every figure; says how much there was.
void print_load(const char* when) {
    QFile load("/proc/loadavg");
    if (load.open(QIODevice::ReadOnly)) std::printf("load average %s: %s", when, load.readLine().constData());
}

bool write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void batch(const QString& report, const QString& baseline, const QString& directory) {
    Rng rng;
    qint64 total = 0;
    const QString small = directory + QStringLiteral("/small");
    QDir().mkpath(small);
    for (int i = 0; i < kFiles; ++i) {
        const qsizetype size = (10 << 10) + qsizetype(rng.next() % (490 << 10));
        const QByteArray bytes = small_pe(rng, size);
        if (!write_bytes(small + QStringLiteral("/sample%1.exe").arg(i, 4, 10, QLatin1Char('0')), bytes)) {
            std::printf("cannot write the samples\n");
            return;
        }
        total += bytes.size();
    }
    const unsigned cores = lumen::usable_cores();
    std::printf("batch: %d files, %.1f MB, -j %u\n", kFiles, double(total) / (1 << 20), cores);
    report_set(report, baseline, small, kFiles, total);
    print_load("after the small set");

    constexpr int kLargeFiles = 32;
    const QString large = directory + QStringLiteral("/large");
    QDir().mkpath(large);
    total = 0;
    for (int i = 0; i < kLargeFiles; ++i) {
        const qsizetype size = (2 << 20) + qsizetype(rng.next() % (28 << 20));
        const QByteArray bytes = real_dll(rng, size, quint32(i));
        if (!write_bytes(large + QStringLiteral("/library%1.dll").arg(i, 2, 10, QLatin1Char('0')), bytes)) {
            std::printf("cannot write the samples\n");
            return;
        }
        total += bytes.size();
    }
    std::printf("large set: %d real-shaped DLLs, %.1f MB, -j %u\n", kLargeFiles, double(total) / (1 << 20), cores);
    report_set(report, baseline, large, kLargeFiles, total);
    print_load("after the large set");
}

void big_file(const QString& report, const QString& generator, const QString& directory) {
    const QString path = directory + "/big.exe";
    QProcess make;
    make.start(generator, {"--generate", path});
    make.waitForFinished(-1);
    if (make.exitCode() != 0 || !QFile::exists(path)) {
        std::printf("big file: cannot generate with %s\n", qPrintable(generator));
        return;
    }
    const double file_mb = double(QFile(path).size()) / (1 << 20);
    std::printf("big file: %.1f MB\n", file_mb);
    // The window's loads run in one child; the report's runs alternate with it.
    std::vector<double> report_ms, window_ms, window_complete_ms;
    long report_peak_kb = 0;
    long window_peak_kb = 0;
    const QString times_path = directory + "/window_times.txt";
    for (int round = 0; round < 2; ++round) {
        const ChildRun w = run_child(QCoreApplication::applicationFilePath(), {"--window", path, times_path});
        window_peak_kb = std::max(window_peak_kb, w.peak_kb);
        QFile times(times_path);
        if (times.open(QIODevice::ReadOnly))
            for (const QByteArray& line : times.readAll().split('\n')) {
                const QList<QByteArray> fields = line.split(' ');
                if (fields.size() != 2) continue;
                window_ms.push_back(fields[0].toDouble());
                window_complete_ms.push_back(fields[1].toDouble());
            }
        for (int run = 0; run < kBigRuns; ++run) {
            const ChildRun r = run_child(report, {"-o", QProcess::nullDevice(), path});
            report_ms.push_back(r.seconds * 1000);
            report_peak_kb = std::max(report_peak_kb, r.peak_kb);
        }
    }
    if (window_ms.empty()) {
        std::printf("  the window could not load the file\n");
        return;
    }
    const double reported = median(report_ms);
    const double window = median(window_ms);
    const double complete = median(window_complete_ms);
    std::printf("  window open to shown (load + events):    median %.0f ms of %zu\n", window, window_ms.size());
    std::printf("  window open until ssdeep and TLSH shown: median %.0f ms\n", complete);
    std::printf("  lumen-report, whole process:             median %.0f ms of %zu\n", reported, report_ms.size());
    std::printf("  ratio report / window with the same values: %.2f (budget 1.2)\n", reported / complete);
    std::printf("  ratio report / window open to shown:        %.2f\n", reported / window);
    // Without the Insights values the report does what the window's open does before the tab fills in.
    std::vector<double> lean_ms;
    for (int run = 0; run < kBigRuns; ++run)
        lean_ms.push_back(run_child(report, {"--no-insights", "-o", QProcess::nullDevice(), path}).seconds * 1000);
    std::printf("  lumen-report --no-insights:              median %.0f ms, ratio to open to shown %.2f\n",
                median(lean_ms), median(lean_ms) / window);
    std::printf("  ratio lumen-report full / --no-insights: %.2f (budget 1.5)\n", reported / median(lean_ms));
    // After the open the window waits for ssdeep and TLSH; MD5 alone over
    // the file is the reference (budget 1.0).
    std::vector<double> md5_ms;
    for (int run = 0; run < kBigRuns; ++run) md5_ms.push_back(lumen::bench::md5_seconds(path) * 1000);
    std::printf("  MD5 alone over the file:                 median %.0f ms\n", median(md5_ms));
    std::printf("  ratio (ssdeep and TLSH shown - open) / MD5 alone: %.2f (budget 1.0)\n",
                (complete - window) / median(md5_ms));
    std::printf("  peak RSS: lumen-report %.1f MB = %.2f x file size; window process %.1f MB = %.2f x\n",
                double(report_peak_kb) / 1024, double(report_peak_kb) / 1024 / file_mb,
                double(window_peak_kb) / 1024, double(window_peak_kb) / 1024 / file_mb);
}

// Starts `count` processes that spin at normal priority until stopped.
std::vector<pid_t> start_busy_loops(unsigned count) {
    std::vector<pid_t> children;
    for (unsigned k = 0; k < count; ++k) {
        const pid_t pid = fork();
        if (pid == 0) {
            volatile uint64_t spin = 0;
            for (;;) spin = spin + 1;
        }
        if (pid > 0) children.push_back(pid);
    }
    return children;
}

void stop_busy_loops(const std::vector<pid_t>& children) {
    for (const pid_t pid : children) kill(pid, SIGKILL);
    for (const pid_t pid : children) waitpid(pid, nullptr, 0);
}

void busy_machine(const QString& report, const QString& directory) {
    constexpr int kRuns = 7;
    Rng rng;
    const QString path = directory + "/six_mb.exe";
    const QByteArray bytes = small_pe(rng, 6 << 20);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::printf("busy machine: cannot write the sample\n");
        return;
    }
    file.close();
    const unsigned cores = lumen::usable_cores();
    std::printf("one %.1f MB file, every one of %u usable cores kept busy at normal priority:\n",
                double(bytes.size()) / (1 << 20), cores);
    for (const bool busy : {false, true}) {
        std::vector<double> wall, cpu;
        for (int run = 0; run < kRuns; ++run) {
            const std::vector<pid_t> loops = busy ? start_busy_loops(cores) : std::vector<pid_t>();
            if (busy) QThread::msleep(50);  // the loops are on their cores
            const ChildRun r = run_child(report, {"-o", QProcess::nullDevice(), path});
            stop_busy_loops(loops);
            if (r.exit_code != 0) std::printf("  run %d: exit status %d\n", run, r.exit_code);
            wall.push_back(r.seconds * 1000);
            cpu.push_back(r.cpu_seconds * 1000);
        }
        std::printf("  %-26s wall median %6.0f ms, processor time median %6.0f ms, ratio wall / processor %.2f\n",
                    busy ? "with the busy loops:" : "without them (reference):", median(wall), median(cpu),
                    median(wall) / median(cpu));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 3 && QByteArray(argv[1]) == "--window")
        return window_child(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QCoreApplication app(argc, argv);
    const QString here = QCoreApplication::applicationDirPath();
    QString report = here + "/../report/lumen-report";
    QString generator = here + "/bench_load";
    QString baseline;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--report") report = arguments[++i];
        else if (arguments[i] == "--generator") generator = arguments[++i];
        else if (arguments[i] == "--baseline") baseline = arguments[++i];
    }
    if (!QFile::exists(report)) {
        std::printf("no lumen-report at %s (give --report PROGRAM)\n", qPrintable(report));
        return 1;
    }
    print_load("at start");
    QTemporaryDir temporary;
    const qsizetype keep = arguments.indexOf(QStringLiteral("--keep"));
    const QString kept = keep > 0 && keep + 1 < arguments.size() ? arguments[keep + 1] : QString();
    if (!kept.isEmpty() && !QDir().mkpath(kept)) {
        std::printf("cannot make %s\n", qPrintable(kept));
        return 1;
    }
    const QDir dir(kept.isEmpty() ? temporary.path() : kept);
    if (arguments.contains(QStringLiteral("--big-only"))) {
        big_file(report, generator, dir.path());
        return 0;
    }
    if (arguments.contains(QStringLiteral("--busy-only"))) {
        busy_machine(report, dir.path());
        return 0;
    }
    QDir().mkpath(dir.filePath("batch"));
    if (arguments.contains(QStringLiteral("--batch-only"))) {
        batch(report, baseline, dir.filePath("batch"));
        return 0;
    }
    batch(report, baseline, dir.filePath("batch"));
    big_file(report, generator, dir.path());
    busy_machine(report, dir.path());
    return 0;
}
