// The hostile corpus: files whose headers describe the same bytes many
// times, or whose manifest, version resource, strings or section table are
// made to be slow, loaded through the document and lumen-report. Doubling
// the hostile part of a file may at most multiply the time by 2.5 (a ratio
// measured within one run, so a quadratic path fails on any machine), and
// the memory stays within four times the file and 100 MB. Files that are no
// regular files are refused at once.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "analysis/suspicious_strings.h"
#include "model/pe_parser.h"
#include "model/string_search.h"
#include "model/version_info.h"
#include "model/manifest.h"
#include "report/file_report.h"
#include "tests/hostile/hostile_files.h"
#include "tests/support/changing_file.h"
#include "tests/support/file_io.h"
#include "tests/support/manifest_bytes.h"
#include "tests/support/pe_builder.h"
#include "tests/support/one_core.h"
#include "tests/support/sanitized_build.h"

extern char** environ;

using lumen::PEParseError;
using lumen::PEParser;
using lumen::testing::HostileCase;
using lumen::testing::HostileKind;
using lumen::testing::hostile_cases;
using lumen::testing::hostile_file;

Q_DECLARE_METATYPE(lumen::testing::HostileKind)

namespace {

using lumen::testing::write_file;

using lumen::testing::kSanitized;

constexpr double kMaxGrowth = 2.5;
// Below this a measured time is mostly noise: the hostile part is doubled
// until the smaller file takes at least this long.
constexpr qint64 kMeasurableNs = 40'000'000;

// What the window does with a file before it is idle: the load and the
// suspicious strings of Insights. Throws what the load throws.
void load_document(const QString& path) {
    PEParser parser(path);
    lumen::find_suspicious_strings(parser.strings());
}

// Runs a program and waits for it: its exit status, and its peak resident
// memory in bytes.
struct ChildRun {
    int status = -1;
    uint64_t peak_bytes = 0;
    qint64 cpu_ns = 0;  // user and system time
};
ChildRun run_child(QList<QByteArray> args) {
    std::vector<char*> argv;
    for (QByteArray& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ChildRun run;
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        // A child that runs away stops at 8 GB of address space rather than
        // taking the machine with it (the sanitizers reserve far more).
        if (!kSanitized) {
            const struct rlimit limit {uint64_t(8) << 30, uint64_t(8) << 30};
            setrlimit(RLIMIT_AS, &limit);
        }
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peak_bytes = uint64_t(usage.ru_maxrss) * 1024;
    run.cpu_ns = (qint64(usage.ru_utime.tv_sec) + qint64(usage.ru_stime.tv_sec)) * 1'000'000'000 +
                 (qint64(usage.ru_utime.tv_usec) + qint64(usage.ru_stime.tv_usec)) * 1000;
    return run;
}

ChildRun run_report(const QString& path, const QStringList& extra = {}) {
    QList<QByteArray> args{QByteArray(LUMEN_REPORT_PROGRAM), "--jsonl", "-j", "1", "-o", "/dev/null"};
    for (const QString& a : extra) args.append(a.toLocal8Bit());
    args.append(QFile::encodeName(path));
    return run_child(args);
}

// This program, started again to load one document and exit, so that its
// peak memory is the document's alone.
QByteArray self_program;
constexpr const char* kLoadOption = "--load-document-and-exit";
ChildRun run_document(const QString& path) { return run_child({self_program, kLoadOption, QFile::encodeName(path)}); }

// Processor time of every thread of this process, in nanoseconds: a busy
// machine stretches it less than the wall-clock time.
qint64 process_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

uint64_t memory_bound(qsizetype file_size) { return 4 * uint64_t(file_size) + (100u << 20); }

}  // namespace

class TestHostile : public QObject {
    Q_OBJECT

    QTemporaryDir temp_;

    void add_cases() {
        QTest::addColumn<HostileKind>("kind");
        QTest::addColumn<int>("base");
        QTest::addColumn<int>("limit");
        for (const HostileCase& c : hostile_cases()) QTest::newRow(qPrintable(c.name)) << c.kind << c.base << c.limit;
    }

    // Doubles the hostile part from `base` until a load of n takes long
    // enough to measure, then compares the time of 2n with the time of n.
    // A report that fails counts as taking forever.
    template <class Work>
    void check_growth(HostileKind kind, int base, int limit, Work work) {
        const QString small = temp_.filePath(QStringLiteral("small.exe"));
        const QString large = temp_.filePath(QStringLiteral("large.exe"));
        int n = base;
        for (;;) {
            QVERIFY(write_file(small, hostile_file(kind, n)));
            if (work(small) >= kMeasurableNs || 4 * n > limit) break;
            n *= 2;
        }
        QVERIFY(write_file(large, hostile_file(kind, 2 * n)));
        // The two sizes take turns, so that a change in the machine's load
        // meets both; the fastest of five runs of each is compared. A ratio
        // over the bound is measured once more, the lower one standing: a
        // moment of load can stretch one measurement, while a path slower
        // than linear is slow in both.
        qint64 t_small = std::numeric_limits<qint64>::max();
        qint64 t_large = t_small;
        double ratio = 0;
        for (int attempt = 0; attempt < 2 && (attempt == 0 || ratio > kMaxGrowth); ++attempt) {
            qint64 small_best = std::numeric_limits<qint64>::max(), large_best = small_best;
            for (int round = 0; round < 5; ++round) {
                small_best = std::min(small_best, work(small));
                large_best = std::min(large_best, work(large));
            }
            const double measured = double(large_best) / double(std::max<qint64>(small_best, 1));
            if (attempt == 0 || measured < ratio) {
                ratio = measured;
                t_small = small_best;
                t_large = large_best;
            }
        }
        qInfo("n %d: %.1f ms, 2n: %.1f ms, ratio %.2f", n, t_small / 1e6, t_large / 1e6, ratio);
        QVERIFY2(ratio <= kMaxGrowth, qPrintable(QStringLiteral("doubling the hostile part from %1 took %2 times as long")
                                                     .arg(n)
                                                     .arg(ratio, 0, 'f', 2)));
    }

private slots:
    void initTestCase() { QVERIFY(temp_.isValid()); }

    void document_grows_linearly_data() { add_cases(); }
    void document_grows_linearly() {
        QFETCH(HostileKind, kind);
        QFETCH(int, base);
        QFETCH(int, limit);
        check_growth(kind, base, limit, [](const QString& path) {
            const qint64 before = process_cpu_ns();
            load_document(path);
            return process_cpu_ns() - before;
        });
    }

    void report_grows_linearly_data() { add_cases(); }
    void report_grows_linearly() {
        // Each timing starts a process, which the sanitizers make slow; their
        // run loads the corpus through the report in the memory test below.
        if (kSanitized) QSKIP("timed in the plain build only");
        QFETCH(HostileKind, kind);
        QFETCH(int, base);
        QFETCH(int, limit);
        check_growth(kind, base, limit, [](const QString& path) {
            const ChildRun run = run_report(path, {QStringLiteral("--strings")});
            if (run.status != 0) qWarning("lumen-report exited with %d on %s", run.status, qPrintable(path));
            return run.status == 0 ? run.cpu_ns : std::numeric_limits<qint64>::max() / 4;
        });
    }

    // Each file at the size that once took minutes or gigabytes.
    void memory_stays_near_the_file_data() {
        QTest::addColumn<HostileKind>("kind");
        QTest::addColumn<int>("n");
        QTest::newRow("1 MiB manifest") << HostileKind::Manifest << 1024;
        QTest::newRow("2,000 headers over one range with URLs") << HostileKind::RepeatedSection << 2000;
        QTest::newRow("1,000 headers over 32 overlapping ranges") << HostileKind::OverlappingSections << 1000;
        QTest::newRow("1,000 headers over 128 overlapping windows") << HostileKind::OverlappingWindows << 1000;
        QTest::newRow("65,535 headers over the whole file") << HostileKind::SectionsOverFile << 65534;
        QTest::newRow("65,535 shifted headers over the whole file") << HostileKind::ShiftedOverFile << 65534;
        QTest::newRow("65,535 empty sections") << HostileKind::EmptySections << 65534;
        QTest::newRow("16 MiB printable string") << HostileKind::LongString << (16 << 10);
        QTest::newRow("4 MiB of URLs in the overlay") << HostileKind::OverlayUrls << (4 << 10);
    }
    void memory_stays_near_the_file() {
        QFETCH(HostileKind, kind);
        QFETCH(int, n);
        const QByteArray bytes = hostile_file(kind, n);
        const QString path = temp_.filePath(QStringLiteral("memory.exe"));
        QVERIFY(write_file(path, bytes));
        QElapsedTimer timer;
        timer.start();
        const ChildRun document = run_document(path);
        const qint64 document_ms = timer.elapsed();
        QCOMPARE(document.status, 0);
        timer.restart();
        const ChildRun report = run_report(path, {QStringLiteral("--strings")});
        const qint64 report_ms = timer.elapsed();
        QCOMPARE(report.status, 0);
        qInfo("%lld-byte file: document %lld ms, peak %.1f MB; lumen-report %lld ms, peak %.1f MB",
              qlonglong(bytes.size()), qlonglong(document_ms), document.peak_bytes / 1e6, qlonglong(report_ms),
              report.peak_bytes / 1e6);
        // The sanitizers' shadow memory and quarantine are no part of what the
        // program holds; there the loads are run for their faults alone.
        if (kSanitized) return;
        const uint64_t bound = memory_bound(bytes.size());
        QVERIFY2(document.peak_bytes <= bound, qPrintable(QStringLiteral("document peak %1 bytes").arg(document.peak_bytes)));
        QVERIFY2(report.peak_bytes <= bound, qPrintable(QStringLiteral("lumen-report peak %1 bytes").arg(report.peak_bytes)));
    }

    // Headers that describe one range many times list its strings for each
    // of them, with the same offsets, and the suspicious strings count them
    // for each; the report writes them once and names the repeats.
    void repeated_range_is_listed_for_every_section() {
        const QString path = temp_.filePath(QStringLiteral("repeated.exe"));
        QVERIFY(write_file(path, hostile_file(HostileKind::RepeatedSection, 3)));
        PEParser parser(path);
        const lumen::StringTable& strings = parser.strings();
        QList<lumen::StringEntry> first;
        qsizetype not_repeated = 0;  // .data's, and the headers'
        for (const lumen::StringEntry& e : strings) {
            if (e.section == QLatin1String(".data")) first.append(e);
            not_repeated += e.section != QLatin1String(".dup");
        }
        QVERIFY(first.size() > 100);
        for (int copy = 1; copy <= 3; ++copy) {
            const qsizetype at = copy * first.size();
            for (qsizetype k = 0; k < first.size(); k += 97) {
                const lumen::StringEntry e = strings.at(at + k);
                QCOMPARE(e.section, QStringLiteral(".dup"));
                QCOMPARE(e.value, first[k].value);
                QCOMPARE(e.offset, first[k].offset);
                QCOMPARE(e.file_offset, first[k].file_offset);
            }
        }
        const lumen::SuspiciousStrings suspicious = lumen::find_suspicious_strings(strings);
        const lumen::SuspiciousGroup& urls = suspicious.group(lumen::SuspiciousKind::Url);
        qsizetype in_first = 0;
        qsizetype example3 = 0;
        for (const lumen::StringEntry& e : first) {
            in_first += e.value.startsWith(QLatin1String("http://"));
            example3 += e.value.startsWith(QLatin1String("http://example3"));
        }
        QCOMPARE(urls.count, 4 * in_first);
        QCOMPARE(urls.strings.first().section, QStringLiteral(".data"));
        QCOMPARE(urls.strings.last().section, QStringLiteral(".dup"));
        // A search answers every row, in order.
        const QList<qsizetype> found = lumen::find_strings(strings, {QStringLiteral("http://example3"), {}, 0});
        QVERIFY(example3 > 0);
        QCOMPARE(found.size(), 4 * example3);
        QVERIFY(std::is_sorted(found.begin(), found.end()));
        for (const qsizetype row : found) QVERIFY(strings.at(row).value.startsWith(QLatin1String("http://example3")));
        const QList<qsizetype> narrowed = lumen::find_strings(strings, {QStringLiteral("http://example3.test/path"), {}, 0}, &found);
        QCOMPARE(narrowed, found);

        QProcess report;
        report.start(QStringLiteral(LUMEN_REPORT_PROGRAM), {QStringLiteral("--strings"), path});
        QVERIFY(report.waitForFinished(60000));
        const QJsonObject object = QJsonDocument::fromJson(report.readAllStandardOutput()).object();
        QCOMPARE(object[QLatin1String("strings")].toArray().size(), not_repeated);
        const QJsonArray repeated = object[QLatin1String("strings_repeated")].toArray();
        QCOMPARE(repeated.size(), 3);  // ASCII only: the text holds no UTF-16
        for (const QJsonValue& r : repeated) {
            QCOMPARE(r[QLatin1String("section")].toString(), QStringLiteral(".dup"));
            QCOMPARE(r[QLatin1String("same_as")].toString(), QStringLiteral(".data"));
            QCOMPARE(r[QLatin1String("count")].toInteger(), first.size());
        }
    }

    // Headers over windows that overlap without being the same bytes: every
    // row, cut at its window's edges or not, is sorted into the suspicious
    // groups as its own text says; the report writes each shared string once
    // and counts, per window, the ones it showed before.
    void overlapping_windows_are_counted_per_section() {
        const QString path = temp_.filePath(QStringLiteral("windows.exe"));
        QVERIFY(write_file(path, hostile_file(HostileKind::OverlappingWindows, 6)));
        PEParser parser(path);
        const lumen::StringTable& strings = parser.strings();
        std::array<QList<lumen::StringEntry>, size_t(lumen::SuspiciousKind::Count)> want;
        for (const lumen::StringEntry& e : strings)
            for (const lumen::SuspiciousKind kind : lumen::suspicious_kinds(e.value)) want[size_t(kind)].append(e);
        const lumen::SuspiciousStrings suspicious = lumen::find_suspicious_strings(strings);
        for (size_t kind = 0; kind < want.size(); ++kind) {
            const lumen::SuspiciousGroup& group = suspicious.groups[kind];
            QCOMPARE(group.count, want[kind].size());
            QCOMPARE(group.strings.size(), std::min(want[kind].size(), lumen::kMaxSuspiciousListed));
            for (qsizetype k = 0; k < group.strings.size(); k += 101) {
                QCOMPARE(group.strings[k].value, want[kind][k].value);
                QCOMPARE(group.strings[k].file_offset, want[kind][k].file_offset);
            }
        }
        QVERIFY(want[size_t(lumen::SuspiciousKind::Url)].size() > 1000);

        QProcess report;
        report.start(QStringLiteral(LUMEN_REPORT_PROGRAM), {QStringLiteral("--strings"), QStringLiteral("--jsonl"), path});
        QVERIFY(report.waitForFinished(60000));
        const QJsonObject object = QJsonDocument::fromJson(report.readAllStandardOutput()).object();
        const QJsonArray written = object[QLatin1String("strings")].toArray();
        qsizetype shown_before = 0;
        for (const QJsonValue& o : object[QLatin1String("strings_overlapping")].toArray()) {
            shown_before += o[QLatin1String("count")].toInteger();
            // The stretch's strings are written for earlier sections; beside
            // them lie only strings that other sections cut at their edges.
            const qint64 from = o[QLatin1String("file_offset")].toInteger();
            const qint64 to = from + o[QLatin1String("size")].toInteger();
            qsizetype inside = 0;
            for (const QJsonValue& w : written) {
                const qint64 at = w[QLatin1String("file_offset")].toInteger();
                inside += at >= from && at < to && w[QLatin1String("encoding")] == o[QLatin1String("encoding")];
            }
            const qint64 count = o[QLatin1String("count")].toInteger();
            QVERIFY2(inside >= count && inside <= count + 2 * parser.sections().size(),
                     qPrintable(QStringLiteral("%1 strings inside a stretch of %2").arg(inside).arg(count)));
        }
        QVERIFY(shown_before > strings.size() / 2);
        QCOMPARE(written.size() + shown_before, strings.size());
        QVERIFY(object[QLatin1String("strings_repeated")].toArray().isEmpty());
    }

    // Thousands of unreadable version resources before a good one: the good
    // one is read, the first few bad ones are noted and the rest counted.
    void unreadable_version_resources_are_counted() {
        const QString path = temp_.filePath(QStringLiteral("versions.exe"));
        QVERIFY(write_file(path, hostile_file(HostileKind::VersionResources, 100)));
        PEParser parser(path);
        QVERIFY(parser.version());
        QCOMPARE(parser.version()->file_version, std::optional<QString>(QStringLiteral("1.2.3.4")));
        const QStringList notes = parser.directory_notes().filter(QStringLiteral("version resource"));
        QCOMPARE(notes.size(), 9);
        QVERIFY2(notes[0].startsWith(QStringLiteral("version resource (name 1, language 1033): its 10 bytes are not")),
                 qPrintable(notes[0]));
        QCOMPARE(notes[8], QStringLiteral("92 further version resources are not VS_VERSION_INFO blocks either"));
    }

    // The manifest's execution level, as a linear scan reads it from the
    // bytes of each encoding.
    void manifest_level_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("level");
        QTest::newRow("plain") << QString("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>") << "asInvoker";
        QTest::newRow("prefix and case") << QString("< asmv3:REQUESTEDEXECUTIONLEVEL Level = 'requireAdministrator'>")
                                         << "requireAdministrator";
        QTest::newRow("attribute after others") << QString("<requestedExecutionLevel uiAccess=\"false\" level=\"highestAvailable\"/>")
                                                << "highestAvailable";
        QTest::newRow("level outside the tag") << QString("<requestedExecutionLevel uiAccess=\"false\"/> level=\"x\"") << "";
        QTest::newRow("longer attribute name") << QString("<requestedExecutionLevel xlevel=\"a\" level=\"b\"/>") << "b";
        QTest::newRow("longer element name") << QString("<requestedExecutionLevels level=\"a\"/><requestedExecutionLevel level=\"b\"/>")
                                             << "b";
        QTest::newRow("no opening bracket") << QString("requestedExecutionLevel level=\"a\"/><requestedExecutionLevel level=\"b\"/>")
                                            << "b";
        QTest::newRow("value never closed") << QString("<requestedExecutionLevel level=\"asInvoker") << "";
        QTest::newRow("second tag") << QString("<requestedExecutionLevel a=\"1\"><requestedExecutionLevel level='b'>") << "b";
        QTest::newRow("none") << QString("<assembly/>") << "";
    }
    void manifest_level() {
        QFETCH(QString, text);
        QFETCH(QString, level);
        using lumen::ManifestEncoding;
        for (const ManifestEncoding encoding : {ManifestEncoding::Utf8, ManifestEncoding::Utf16LE, ManifestEncoding::Utf16BE})
            QCOMPARE(lumen::parse_manifest(lumen::testing::manifest_bytes(text, encoding)).requested_execution_level, level);
    }

    // A file truncated or extended while it is read (after its first 64 KiB,
    // the first chunk the stream reads): the document and the report keep
    // the bytes that were read, up to the size at open, and say so.
    void file_that_changes_size_while_read_data() {
        QTest::addColumn<int>("new_size");
        QTest::newRow("shrinks") << (128 << 10);
        QTest::newRow("grows") << (512 << 10);
    }
    void file_that_changes_size_while_read() {
        QFETCH(int, new_size);
        lumen::testing::PEBuilder b;
        QByteArray data(300 << 10, '\0');
        for (qsizetype i = 0; i < data.size(); i += 64) data.replace(i, 12, QByteArray("text string.", 12));
        b.add_section(".data", data, 0xC0000040);
        const QByteArray original = b.build();
        const QString path = temp_.filePath(QStringLiteral("changing.exe"));
        const qsizetype read = std::min<qsizetype>(original.size(), new_size);
        const QString note = QStringLiteral("the file changed size while it was read (%1 bytes when opened, %2 after "
                                            "the read): the %3 bytes read are analysed")
                                 .arg(original.size())
                                 .arg(new_size)
                                 .arg(read);
        const QByteArray native = QFile::encodeName(path);
        QVERIFY(write_file(path, original));
        lumen::testing::change_size_when_read(native.constData(), 64 << 10, uint64_t(new_size));
        {
            const PEParser document(path);
            QVERIFY(lumen::testing::size_changed());
            QCOMPARE(document.image(), original.left(read));
            QCOMPARE(document.pe_info()->filesize, uint64_t(read));
            QVERIFY2(document.notes().contains(note), qPrintable(document.notes().join(QLatin1Char('\n'))));
        }
        QVERIFY(write_file(path, original));
        lumen::testing::change_size_when_read(native.constData(), 64 << 10, uint64_t(new_size));
        const lumen::report::FileReport report = lumen::report::report_file(path, {});
        QVERIFY(lumen::testing::size_changed());
        QVERIFY(report.loaded);
        const QJsonObject object = QJsonDocument::fromJson(report.json).object();
        QVERIFY(object.value(QStringLiteral("notes")).toArray().contains(note));
    }

    // A FIFO without a writer, a device, a socket or a directory given as the
    // file: refused at once, with the reason, by the document and the report.
    void only_regular_files_are_read_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("report_refuses");  // lumen-report reads the files below a directory
        const QString fifo = temp_.filePath(QStringLiteral("fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        const QString socket_path = temp_.filePath(QStringLiteral("socket"));
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(socket_path);
        QVERIFY(size_t(native.size()) < sizeof(address.sun_path));
        std::copy(native.begin(), native.end(), address.sun_path);
        QVERIFY(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0);
        QTest::newRow("FIFO") << fifo << QStringLiteral("not a regular file") << true;
        QTest::newRow("/dev/zero") << QStringLiteral("/dev/zero") << QStringLiteral("not a regular file") << true;
        QTest::newRow("socket") << socket_path << QStringLiteral("not a regular file") << true;
        QTest::newRow("directory") << temp_.path() << QString::fromLocal8Bit(std::strerror(EISDIR)) << false;
    }
    void only_regular_files_are_read() {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QFETCH(bool, report_refuses);
        QString message;
        try {
            PEParser parser(path);
        } catch (const PEParseError& e) {
            message = QString::fromUtf8(e.what());
        }
        QVERIFY2(message.contains(reason), qPrintable(message));
        if (!report_refuses) return;
        QProcess report;
        report.start(QStringLiteral(LUMEN_REPORT_PROGRAM), {QStringLiteral("--jsonl"), path});
        const bool finished = report.waitForFinished(20000);
        if (!finished) report.kill();
        QVERIFY2(finished, "lumen-report did not return");
        const QByteArray out = report.readAllStandardOutput() + report.readAllStandardError();
        QVERIFY2(out.contains(reason.toUtf8()), out.constData());
        QCOMPARE(report.exitCode(), 1);
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kLoadOption) == 0) {
        QCoreApplication app(argc, argv);
        try {
            load_document(QString::fromLocal8Bit(argv[2]));
        } catch (const std::exception&) {
            return 2;
        }
        return 0;
    }
    // Writes every kind at its base size into a directory: seeds for the fuzz targets.
    if (argc == 3 && std::strcmp(argv[1], "--write-seeds") == 0) {
        for (const HostileCase& c : hostile_cases()) {
            QString name = c.name;
            name.replace(QLatin1Char(' '), QLatin1Char('_'));
            if (!write_file(QString::fromLocal8Bit(argv[2]) + QStringLiteral("/hostile_") + name, hostile_file(c.kind, c.base)))
                return 1;
        }
        return 0;
    }
    // One core for the whole suite and the programs it starts: the processor
    // time measured is then the work done, not how many workers joined in
    // (the worker count follows the process's affinity).
    lumen::testing::run_on_one_core();
    QCoreApplication app(argc, argv);
    self_program = QFile::encodeName(QCoreApplication::applicationFilePath());
    TestHostile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_hostile.moc"
