// The indicators: their cost against MD5 alone, and how often each fires
// over a set of files.
//
//   bench_indicators                      generate the 256 MB image and the DLL-shaped file (bench_load
//                                         --generate, --generate-dll) and time compute_indicators on each
//                                         against MD5 over the same file, in this process
//   bench_indicators PATH                 the same timing for an existing file
//   bench_indicators --distribution PATH...
//                                         every file (directories walked) loaded and its indicators
//                                         counted: per indicator the files it fires on, and every file
//                                         an indicator of the highest severity fires on
//
// The table is resources/indicators.json beside the program, or the one named
// by LUMEN_INDICATORS.
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "analysis/indicators.h"
#include "bench/bench_support.h"
#include "model/pe_parser.h"

using namespace lumen;
using namespace lumen::bench;

namespace {

// Finds the rule table first, since every mode needs it, then either times compute_indicators on
// parsed files or tallies its results over many files. The timing path parses a file once and
// reuses that document, so parsing is never part of the measured cost. The tally parses each file
// anew and carries on past those that fail to parse. Without arguments, the bench_load program in
// this program's own directory must exist to write the two inputs, which are timed one after the
// other. The budget is printed beside the ratio and doesn't affect the exit status.
std::optional<IndicatorTable> table() {
    const QString named = qEnvironmentVariable("LUMEN_INDICATORS");
    QStringList candidates;
    if (!named.isEmpty()) candidates << named;
    // The path from the environment goes in front of these two, the one relative to the program
    // and the one in the source tree.
    candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/../resources/indicators.json")
               << QStringLiteral(LUMEN_SOURCE_DIR "/resources/indicators.json");
    IndicatorTableLoad load = load_indicator_table(candidates);
    if (!load.table) std::printf("%s\n", qPrintable(load.error));
    return load.table;
}

int measure(const QString& path, const IndicatorTable& rules) {
    // Held by pointer so that construction can sit inside the try block while the document
    // outlives it.
    std::unique_ptr<PEParser> document;
    try {
        document = std::make_unique<PEParser>(path);
    } catch (const PEParseError& e) {
        std::printf("load failed: %s\n", e.what());
        return 1;
    }
    md5_seconds(path);  // warms the page cache like every later run
    std::vector<double> reference, indicators;
    qsizetype found = 0;
    // MD5 and the indicators alternate within each run, so a change in machine load during the
    // measurement touches both medians and not just one.
    for (int run = 0; run < 7; ++run) {
        reference.push_back(md5_seconds(path));
        const auto start = Clock::now();
        const Indicators result = compute_indicators(*document, rules);
        // The clock is read while result is still alive, so freeing it isn't counted.
        indicators.push_back(seconds_since(start));
        found = result.list.size();
    }
    std::printf("%s: %.1f MB, %lld strings, %lld indicators\n", qPrintable(QFileInfo(path).fileName()),
                double(QFile(path).size()) / (1 << 20), static_cast<long long>(document->strings().size()),
                static_cast<long long>(found));
    std::printf("  MD5 alone over the file:  median %8.2f ms\n", median(reference) * 1000);
    // The ratio is the indicators' median over MD5's: 8 ms against 400 ms prints 0.0200, within
    // 0.05.
    std::printf("  compute_indicators:       median %8.2f ms   ratio %.4f (budget 0.05)\n", median(indicators) * 1000,
                median(indicators) / median(reference));
    // Back to back, with nothing between the calls to evict their data.
    const auto start = Clock::now();
    constexpr int kRepeats = 20;
    // This figure is a plain average of 20 calls, and unlike the runs above it includes freeing
    // each result.
    for (int run = 0; run < kRepeats; ++run) found = compute_indicators(*document, rules).list.size();
    std::printf("  compute_indicators, %d in a row: %.2f ms each\n", kRepeats, seconds_since(start) * 1000 / kRepeats);
    return 0;
}

// Directories are walked recursively, and any other path is passed on as given, without checking
// that it exists. Sorting gives a repeatable order, as a directory walk promises none. A file
// reached through two arguments stays in the list twice and is counted twice.
QStringList files_under(const QStringList& paths) {
    QStringList files;
    for (const QString& path : paths) {
        if (QFileInfo(path).isDir()) {
            QDirIterator it(path, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) files << it.next();
        } else {
            files << path;
        }
    }
    files.sort();
    return files;
}

int distribution(const QStringList& paths, const IndicatorTable& rules) {
    struct Count {
        qsizetype files = 0;
        Severity severity = Severity::info;
    };
    QMap<QString, Count> counts;
    QStringList highest;
    qsizetype loaded = 0, failed = 0;
    for (const QString& path : files_under(paths)) {
        try {
            const PEParser document(path);
            ++loaded;
            // Starts empty for each file, so an indicator adds at most one to its file count
            // however often it fires there.
            QSet<QString> seen;
            for (const Indicator& i : compute_indicators(document, rules).list) {
                // Comes before the duplicate check on purpose: three high hits with the same id in
                // one file give three lines in the list but add one to the count.
                if (i.severity == Severity::high)
                    highest << QStringLiteral("%1: %2: %3").arg(path, i.id, i.reason);
                if (seen.contains(i.id)) continue;
                seen.insert(i.id);
                Count& c = counts[i.id];
                ++c.files;
                // Overwritten by each later file, so the table shows the severity from the last
                // file in which the indicator fired.
                c.severity = i.severity;
            }
        } catch (const PEParseError&) {
            // A constructor that throws never reaches ++loaded, so failed files stay out of the
            // total that shares are computed from.
            ++failed;
        }
    }
    std::printf("%lld files loaded, %lld not PE files\n", static_cast<long long>(loaded), static_cast<long long>(failed));
    std::printf("%-32s %-8s %8s %7s\n", "indicator", "severity", "files", "share");
    QList<QString> ids = counts.keys();
    std::sort(ids.begin(), ids.end(), [&](const QString& a, const QString& b) {
        // Most files first, with ties broken by id so that the order is fixed. The ids are the
        // map's own keys, so these lookups never insert an entry.
        return counts[a].files != counts[b].files ? counts[a].files > counts[b].files : a < b;
    });
    // The share is of loaded files: 3 of 40 prints 7.5%. The lower bound of 1 keeps the divisor
    // from being zero.
    for (const QString& id : ids)
        std::printf("%-32s %-8s %8lld %6.1f%%\n", qPrintable(id), qPrintable(severity_name(counts[id].severity)),
                    static_cast<long long>(counts[id].files), 100.0 * double(counts[id].files) / double(std::max<qsizetype>(loaded, 1)));
    std::printf("indicators of the highest severity (%lld):\n", static_cast<long long>(highest.size()));
    for (const QString& line : highest) std::printf("  %s\n", qPrintable(line));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::optional<IndicatorTable> rules = table();
    if (!rules) return 1;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // The option is recognised only as the first argument; everything after it is taken as a path.
    if (!arguments.isEmpty() && arguments[0] == QLatin1String("--distribution"))
        return distribution(arguments.mid(1), *rules);
    if (!arguments.isEmpty()) return measure(arguments[0], *rules);

    QTemporaryDir dir;
    const QString generator = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_load");
    int status = 0;
    for (const auto& [option, name] : {std::pair{"--generate", "big.exe"}, std::pair{"--generate-dll", "dll.dll"}}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        if (run_forwarded(generator, {QString::fromLatin1(option), path}) != 0) {
            std::printf("cannot generate %s with %s\n", name, qPrintable(generator));
            return 1;
        }
        // Combining with |= lets the second file be measured even if the first fails to load,
        // while the exit status still reports the failure.
        status |= measure(path, *rules);
        // Removed before the next file is generated, so the two don't take up disk space together.
        QFile::remove(path);
    }
    return status;
}
