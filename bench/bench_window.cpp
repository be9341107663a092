// The whole window on the two generated files of bench_load (the 256 MB
// image and the image shaped like a 26 MB DLL): an offscreen LumenWindow
// opens each with load_pe_file and processes its events. Prints, measured in
// this run, the median open-to-shown time against MD5 alone over the same
// file (and PEParser alone beside it), the time until the Insights tab has
// every value, and the resident memory the open document adds against the
// file's size once that background work is done. Each run starts once the
// last document's background work is done, as it is for a user who looked at
// that file for a few seconds. Then, as a user would, it opens the file and
// selects .text in the tree, and prints the open-to-listed time until the
// disassembly tab holds the section's listing.
//
//   bench_window        generate both files (bench_load must sit beside it), measure each in a child
//   bench_window PATH   measure on an existing file (the child's mode)
#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cstdio>
#include <vector>

#include "app/lumen_window.h"
#include "app/memory_policy.h"
#include "views/disassembly_widget.h"
#include "bench/bench_support.h"
#include "bench/window_bench_support.h"
#include "model/pe_parser.h"

using namespace lumen;
using namespace lumen::bench;

namespace {

constexpr int kRuns = 5;

// The structure tree's item of the .text section, or none.
QTreeWidgetItem* text_section_item(const LumenWindow& window) {
    for (QTreeWidgetItemIterator it(window.tree); *it; ++it) {
        const QVariant record = (*it)->data(0, Qt::UserRole);
        if (record.metaType() == QMetaType::fromType<SectionEntry>() &&
            record.value<SectionEntry>().name == QStringLiteral(".text")) {
            return *it;
        }
    }
    return nullptr;
}

// Opens the file and selects .text, each run; prints the open-to-listed time.
int measure_listing(QApplication& app, LumenWindow& window, const QString& path, double md5) {
    std::vector<double> listed, selecting;
    double text_mb = 0;
    for (int run = 0; run < kRuns; ++run) {
        wait_for_background_work(app, window);
        const auto start = Clock::now();
        window.load_pe_file(path);
        app.processEvents();
        QTreeWidgetItem* item = window.pe_parser ? text_section_item(window) : nullptr;
        if (!item) {
            std::printf("  no .text section to select\n");
            return 1;
        }
        text_mb = double(item->data(0, Qt::UserRole).value<SectionEntry>().data.size()) / (1 << 20);
        const auto selected = Clock::now();
        window.tree->setCurrentItem(item);
        app.processEvents();
        selecting.push_back(seconds_since(selected));
        listed.push_back(seconds_since(start));
    }
    std::printf("  select .text (%.1f MB), open to listed: median %7.0f ms   ratio %.2f to MD5 alone; "
                "selecting alone %.0f ms, %d instructions listed\n",
                text_mb, median(listed) * 1000, median(listed) / md5, median(selecting) * 1000,
                window.disasm_widget->full_disasm.size());
    return 0;
}

int measure(QApplication& app, const QString& path) {
    const double file_mb = double(QFileInfo(path).size()) / (1 << 20);
    LumenWindow window;
    window.resize(1400, 900);
    window.show();
    app.processEvents();
    md5_seconds(path);  // warms the page cache like every later run
    const long empty_kb = status_kb("VmRSS:");

    std::vector<double> reference, parser_alone, open, complete, growth;
    for (int run = 0; run < kRuns; ++run) {
        wait_for_background_work(app, window);
        reference.push_back(md5_seconds(path));
        const auto start = Clock::now();
        window.load_pe_file(path);
        app.processEvents();
        open.push_back(seconds_since(start));
        if (!window.pe_parser) {
            std::printf("load failed\n");
            return 1;
        }
        wait_for_background_work(app, window);
        complete.push_back(seconds_since(start));
        // Once the background work is done: the insights are held, the
        // replaced document is let go.
        growth.push_back(double(status_kb("VmRSS:") - empty_kb) / 1024);
    }
    const double peak_mb = double(status_kb("VmHWM:") - empty_kb) / 1024;
    // After the window's runs, so that its memory figures are its own.
    wait_for_background_work(app, window);
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        PEParser(path).close();
        parser_alone.push_back(seconds_since(start));
    }
    std::printf("%s: %.1f MB, %lld strings, %lld imports, %lld sections\n",
                qPrintable(QFileInfo(path).fileName()), file_mb,
                static_cast<long long>(window.pe_parser->strings().size()),
                static_cast<long long>(window.pe_parser->imports().size()),
                static_cast<long long>(window.pe_parser->sections().size()));
    std::printf("  MD5 alone over the file:         median %7.0f ms\n", median(reference) * 1000);
    std::printf("  PEParser alone:                  median %7.0f ms   ratio %.2f\n", median(parser_alone) * 1000,
                median(parser_alone) / median(reference));
    std::printf("  open to shown (load + events):   median %7.0f ms   ratio %.2f (budget 1.25)\n",
                median(open) * 1000, median(open) / median(reference));
    std::printf("  open to every insight shown:     median %7.0f ms   ratio %.2f (ssdeep, TLSH and the image-wide "
                "values, computed in the background)\n",
                median(complete) * 1000, median(complete) / median(reference));
    std::printf("  resident growth, document open:  median %7.1f MB   = %.2f x file (budget 1.6)\n",
                median(growth), median(growth) / file_mb);
    std::printf("  peak growth while replacing one document by the next: %.1f MB = %.2f x file\n", peak_mb,
                peak_mb / file_mb);
    return measure_listing(app, window, path, median(reference));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return_large_blocks_when_freed();  // as the workbench's main() does
    QApplication app(argc, argv);
    if (argc > 1) return measure(app, QString::fromLocal8Bit(argv[1]));

    QTemporaryDir dir;
    const QString generator = QCoreApplication::applicationDirPath() + "/bench_load";
    int status = 0;
    for (const auto& [option, name] : {std::pair{"--generate", "big.exe"}, std::pair{"--generate-dll", "dll.dll"}}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        if (run_forwarded(generator, {QString::fromLatin1(option), path}) != 0) {
            std::printf("%s %s failed\n", qPrintable(generator), option);
            return 1;
        }
        // A fresh process per file, so that its memory is that file's own.
        status |= run_forwarded(QCoreApplication::applicationFilePath(), {path});
        QFile::remove(path);
    }
    return status;
}
