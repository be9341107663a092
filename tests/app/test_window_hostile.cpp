// The window on hostile files: section tables (512 headers over the whole
// file, 65,535 empty sections, 1,000 headers over one range or over 128
// overlapping windows, 16,384 headers each starting further into the file)
// and a 64 MiB manifest on one line. A child process opens each file in a
// real LumenWindow (offscreen) and walks it as an analyst would: the open
// with its background work, the sections node, the first and the last
// section, every tab, a filter typed and cleared, the close. Each step's
// processor time for the file with n sections (or KiB of manifest) is
// compared with the file of n/2 (doubling may at most multiply it by 2.5,
// measured within one run), and the child's peak resident memory grows at
// most in step with n and stays within four times the file and 100 MB (of
// which the window alone, shown with no file, takes some 55 MB).
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>
#include <QtTest>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/lumen_window.h"
#include "tests/hostile/hostile_files.h"
#include "tests/support/one_core.h"
#include "tests/support/sanitized_build.h"
#include "ui/fake_ui.h"
#include "views/insights_widget.h"
#include "views/strings_widget.h"

extern char** environ;

using lumen::LumenWindow;
using lumen::testing::HostileKind;

Q_DECLARE_METATYPE(lumen::testing::HostileKind)

namespace {

using lumen::testing::kSanitized;

constexpr const char* kStepsOption = "--window-steps";
constexpr double kMaxGrowth = 2.5;
// Steps that take less than this in the smaller file are mostly noise and
// are printed, not compared.
constexpr qint64 kMeasurableNs = 40'000'000;

qint64 process_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void settle(const LumenWindow& window) {
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (window.insights_widget->pending()) QThread::msleep(1);
    } while (window.insights_widget->pending());
    QApplication::processEvents();
}

QTreeWidgetItem* top_node(const QTreeWidget* tree, const QString& name) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == name) return tree->topLevelItem(i);
    return nullptr;
}

// The walk, one "step<TAB>nanoseconds" line per step on standard output.
int run_steps(const QString& path) {
    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.show();
    QApplication::processEvents();
    std::vector<std::pair<QString, qint64>> steps;
    auto step = [&](const QString& name, auto work) {
        const qint64 before = process_cpu_ns();
        work();
        settle(window);
        steps.emplace_back(name, process_cpu_ns() - before);
    };
    step(QStringLiteral("open"), [&] { window.load_pe_file(path); });
    if (!window.pe_parser) return 3;
    QTreeWidgetItem* sections = top_node(window.tree, QStringLiteral("Sections"));
    if (!sections || sections->childCount() == 0) return 4;
    step(QStringLiteral("sections node"), [&] { window.tree->setCurrentItem(sections); });
    step(QStringLiteral("first section"), [&] { window.tree->setCurrentItem(sections->child(0)); });
    step(QStringLiteral("last section"), [&] { window.tree->setCurrentItem(sections->child(sections->childCount() - 1)); });
    for (int tab = 0; tab < window.right_tabs->count(); ++tab)
        step(QStringLiteral("tab ") + window.right_tabs->tabText(tab).remove(QLatin1Char('&')),
             [&] { window.right_tabs->setCurrentIndex(tab); });
    step(QStringLiteral("strings filter"), [&] {
        window.right_tabs->setCurrentIndex(LumenWindow::kStringsTab);
        QTest::keyClicks(window.strings_widget->search_box, QStringLiteral("http"));
        QApplication::processEvents();
        window.strings_widget->search_box->clear();
    });
    step(QStringLiteral("close"), [&] { window.close_file(); });
    for (const auto& [name, ns] : steps) std::printf("%s\t%lld\n", qPrintable(name), static_cast<long long>(ns));
    return window.pe_parser ? 5 : 0;
}

struct Walk {
    int status = -1;
    uint64_t peak_bytes = 0;
    QList<QPair<QString, qint64>> steps;
};

Walk walk(const QString& path) {
    Walk w;
    int out[2];
    if (pipe(out) != 0) return w;
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray native = QFile::encodeName(path);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        char* argv[] = {const_cast<char*>(self.constData()), const_cast<char*>(kStepsOption),
                        const_cast<char*>(native.constData()), nullptr};
        execve(argv[0], argv, environ);
        _exit(127);
    }
    ::close(out[1]);
    QByteArray text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return w;
    w.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    w.peak_bytes = uint64_t(usage.ru_maxrss) * 1024;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() == 2) w.steps.append({QString::fromUtf8(parts[0]), parts[1].toLongLong()});
    }
    return w;
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace

class TestWindowHostile : public QObject {
    Q_OBJECT
    QTemporaryDir temp_;

private slots:
    void walk_through_the_window_data() {
        QTest::addColumn<HostileKind>("kind");
        QTest::addColumn<int>("n");
        QTest::newRow("512 headers over the whole file") << HostileKind::SectionsOverFile << 512;
        QTest::newRow("65,535 empty sections") << HostileKind::EmptySections << 65534;
        QTest::newRow("64 MiB manifest") << HostileKind::Manifest << 65536;
        QTest::newRow("1,000 headers over one range with URLs") << HostileKind::RepeatedSection << 1000;
        QTest::newRow("1,000 headers over 128 overlapping windows")
            << HostileKind::OverlappingWindows << 1000;
        QTest::newRow("16,384 shifted headers over the whole file")
            << HostileKind::ShiftedOverFile << 16384;
    }
    void walk_through_the_window() {
        QFETCH(HostileKind, kind);
        QFETCH(int, n);
        const QString small = temp_.filePath(QStringLiteral("half.exe"));
        const QString large = temp_.filePath(QStringLiteral("full.exe"));
        const QByteArray bytes = lumen::testing::hostile_file(kind, n);
        QVERIFY(write_file(small, lumen::testing::hostile_file(kind, n / 2)));
        QVERIFY(write_file(large, bytes));
        // The two sizes take turns, twice; each step's faster time stands, so
        // that a moment of load on a shared machine meets both. Steps over
        // the bound are measured in one more round, the faster time standing
        // again: a moment of load stretches one round, while a path slower
        // than linear is slow in every one.
        Walk half = walk(small), full = walk(large);
        QCOMPARE(half.status, 0);
        QCOMPARE(full.status, 0);
        QCOMPARE(full.steps.size(), half.steps.size());
        QVERIFY(!full.steps.isEmpty());
        const auto another_round = [&] {
            for (Walk* w : {&half, &full}) {
                const Walk again = walk(w == &half ? small : large);
                QCOMPARE(again.status, 0);
                QCOMPARE(again.steps.size(), w->steps.size());
                for (qsizetype i = 0; i < w->steps.size(); ++i)
                    w->steps[i].second = std::min(w->steps[i].second, again.steps[i].second);
                w->peak_bytes = std::max(w->peak_bytes, again.peak_bytes);
            }
        };
        another_round();
        if (QTest::currentTestFailed()) return;
        qInfo("%lld-byte file, peak %.1f MB (n/2: %.1f MB)", qlonglong(bytes.size()), full.peak_bytes / 1e6,
              half.peak_bytes / 1e6);
        // The sanitizers' shadow memory and slower code are no part of what the
        // window does; there the walks are run for their faults alone.
        if (kSanitized) return;
        const auto stretched = [&](bool print) {
            QStringList slow;
            for (qsizetype i = 0; i < full.steps.size(); ++i) {
                const auto& [name, t_full] = full.steps[i];
                const qint64 t_half = half.steps[i].second;
                const double ratio = double(t_full) / double(std::max<qint64>(t_half, 1));
                if (print)
                    qInfo("  %-28s n/2 %8.1f ms  n %8.1f ms  ratio %.2f", qPrintable(name), t_half / 1e6,
                          t_full / 1e6, ratio);
                if (std::max(t_half, t_full / 2) >= kMeasurableNs && ratio > kMaxGrowth)
                    slow << QStringLiteral("%1 (%2)").arg(name).arg(ratio, 0, 'f', 2);
            }
            return slow;
        };
        QStringList slow = stretched(true);
        if (!slow.isEmpty()) {
            qInfo("over the bound: %s; one more round", qPrintable(slow.join(", ")));
            another_round();
            if (QTest::currentTestFailed()) return;
            slow = stretched(true);
        }
        QVERIFY2(slow.isEmpty(), qPrintable(QStringLiteral("doubling the sections stretched: ") + slow.join(", ")));
        // Memory grows at most in step with the sections, and within the bound.
        QVERIFY2(full.peak_bytes <= 2 * half.peak_bytes + (16u << 20),
                 qPrintable(QStringLiteral("peak %1 bytes, %2 for n/2").arg(full.peak_bytes).arg(half.peak_bytes)));
        const uint64_t bound = 4 * uint64_t(bytes.size()) + (100u << 20);
        qInfo("  bound 4 x file + 100 MB: %.1f MB", bound / 1e6);
        QVERIFY2(full.peak_bytes <= bound, qPrintable(QStringLiteral("peak %1 MB over the bound of %2 MB")
                                                          .arg(full.peak_bytes / 1e6, 0, 'f', 1)
                                                          .arg(bound / 1e6, 0, 'f', 1)));
    }
};

int main(int argc, char** argv) {
    // Writes the file of a row (kind by its number, n) for profiling a walk.
    if (argc == 5 && std::strcmp(argv[1], "--write-file") == 0)
        return write_file(QString::fromLocal8Bit(argv[4]),
                          lumen::testing::hostile_file(HostileKind(std::atoi(argv[2])), std::atoi(argv[3])))
                   ? 0
                   : 1;
    if (argc == 3 && std::strcmp(argv[1], kStepsOption) == 0) {
        QApplication app(argc, argv);
        return run_steps(QString::fromLocal8Bit(argv[2]));
    }
    // One core for the walks: the processor time is then the work done, not
    // how many workers joined in (the worker count follows the affinity).
    lumen::testing::run_on_one_core();
    QApplication app(argc, argv);
    TestWindowHostile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_window_hostile.moc"
