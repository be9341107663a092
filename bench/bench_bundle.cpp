// Extract All of a 200 MB bundle of 2,000 zlib members, offscreen on the real
// tab, against inflating the same members with zlib in a plain loop in memory.
// Extract All runs once on every core the process may use and once held to
// one core (libdeflate alone, no parallel workers), the runs interleaved.
// Prints the core count, the median of each and the throughput ratios
// (reference time divided by Extract All time; 1.0 means Extract All is as
// fast as bare inflation).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/concurrency/worker_count.h"
#include "views/pyinstaller_widget.h"
#include "tests/support/archive_builder.h"
#include "tests/support/payloads.h"
#include "tests/support/pe_builder.h"
#include "ui/fake_ui.h"

using namespace lumen;
using namespace lumen::testing;

namespace {

constexpr int kMembers = 2000;
constexpr int kDistinctPayloads = 16;
constexpr int kRuns = 7;
constexpr qsizetype kPayloadSize = 200 * 1024;

// Holds the process to its first allowed core while it lives; the worker
// count follows the cores the process may use.
class OneCore {
public:
    OneCore() {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCore() { sched_setaffinity(0, sizeof saved_, &saved_); }

private:
    cpu_set_t saved_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QList<QByteArray> contents;
    QList<QByteArray> streams;
    for (int i = 0; i < kDistinctPayloads; ++i) {
        contents.append(module_like_payload(kPayloadSize, quint32(1000 + i)));
        streams.append(ArchiveBuilder::store(contents.last(), MemberStorage::Zlib));
    }
    ArchiveBuilder builder;
    for (int i = 0; i < kMembers; ++i) {
        const int k = i % kDistinctPayloads;
        builder.add_member(ArchiveMember{"lib/module_" + QByteArray::number(i) + ".pyd", contents[k],
                                         MemberStorage::Zlib, 'b', std::nullopt, streams[k], std::nullopt});
    }
    QTemporaryDir work;
    const QString bundle_path = work.filePath("bundle.exe");
    const QByteArray bundle = builder.append_to(PEBuilder().add_section(".text", QByteArray(0x400, '\x90')).build());
    {
        QFile file(bundle_path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bundle) != bundle.size()) return 1;
    }
    qint64 inflated_total = 0;
    for (int i = 0; i < kMembers; ++i) inflated_total += contents[i % kDistinctPayloads].size();
    std::printf("bundle: %.1f MB, %d zlib members, %.1f MB inflated\n", bundle.size() / 1e6, kMembers,
                inflated_total / 1e6);

    ui::FakeUi fake;
    PyInstallerWidget widget;
    widget.analyze_file(bundle_path);
    if (widget.entries.size() != kMembers) return 1;

    // The member streams as they lie in the bundle, for the reference loop.
    QList<QByteArray> stored;
    for (int i = 0; i < kMembers; ++i) stored.append(streams[i % kDistinctPayloads]);

    const int cores = int(lumen::usable_cores());
    std::vector<double> reference_ms;
    std::vector<double> extract_ms;
    std::vector<double> one_core_ms;
    QByteArray output(kPayloadSize, Qt::Uninitialized);
    const auto extract_all = [&](const QString& name, std::vector<double>& times) {
        const QString target = work.filePath(name);
        fake.directory_answers = {target};
        QElapsedTimer timer;
        timer.start();
        widget.extract_all();
        times.push_back(timer.nsecsElapsed() / 1e6);
        const bool ok = widget.status_label->text() == QStringLiteral("Extracted %1 files to %2").arg(kMembers).arg(target);
        if (!ok) std::printf("unexpected status: %s\n", qPrintable(widget.status_label->text()));
        QDir(target).removeRecursively();
        return ok;
    };
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        qint64 produced = 0;
        for (const QByteArray& stream : stored) {
            uLongf length = uLongf(output.size());
            if (uncompress(reinterpret_cast<Bytef*>(output.data()), &length,
                           reinterpret_cast<const Bytef*>(stream.constData()), uLong(stream.size())) != Z_OK) {
                return 1;
            }
            produced += qint64(length);
        }
        reference_ms.push_back(timer.nsecsElapsed() / 1e6);
        if (produced != inflated_total) return 1;

        if (!extract_all(QStringLiteral("all%1").arg(run), extract_ms)) return 1;
        const OneCore one_core;
        if (!extract_all(QStringLiteral("one%1").arg(run), one_core_ms)) return 1;
    }

    // A keystroke in the search field over the 2,000 members.
    std::vector<double> narrow_ms;
    std::vector<double> all_ms;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        widget.filter_entries(QStringLiteral("MODULE_1"));
        narrow_ms.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        widget.filter_entries(QString());
        all_ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("filter keystroke: median %.1f ms listing 1,111 rows, %.1f ms listing all 2,000\n",
                median(narrow_ms), median(all_ms));

    const double reference = median(reference_ms);
    const double extract = median(extract_ms);
    const double one_core = median(one_core_ms);
    std::printf("cores: %d\n", cores);
    std::printf("plain zlib loop (in memory): median %.1f ms, %.0f MB/s of bundle\n", reference,
                bundle.size() / 1e3 / reference);
    std::printf("Extract All on %d cores (read, inflate, write): median %.1f ms, %.0f MB/s of bundle\n", cores,
                extract, bundle.size() / 1e3 / extract);
    std::printf("Extract All on 1 core: median %.1f ms, %.0f MB/s of bundle\n", one_core,
                bundle.size() / 1e3 / one_core);
    std::printf("throughput ratio Extract All / plain loop: %.2f on %d cores (wanted >= 3 with 8 or more), "
                "%.2f on 1 core (wanted >= 1.2)\n",
                reference / extract, cores, reference / one_core);
    return 0;
}
