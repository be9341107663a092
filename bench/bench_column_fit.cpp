// Cost of sizing the name columns of the imports table from their contents on
// 100,000 imports, offscreen on a real widget: the one-pass fit the table uses
// against Qt's resizeColumnToContents measuring every row, and as Qt does by
// default, measuring about 1,000 of them (which can miss the longest name).
// Prints medians and their ratios, measured in this run.
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "views/column_fit.h"
#include "views/imports_exports_widget.h"

using namespace lumen;

namespace {

QList<ImportEntry> make_imports(int count) {
    const QStringList dlls = {"KERNEL32.dll", "USER32.dll", "api-ms-win-core-synch-l1-2-0.dll",
                              "ntdll.dll", "OLEAUT32.dll"};
    QList<ImportEntry> imports;
    imports.reserve(count);
    for (int i = 0; i < count; ++i) {
        ImportEntry entry;
        entry.dll = dlls[i % dlls.size()];
        entry.function = QStringLiteral("SysAllocString%1").arg(i, 0, 36).repeated(1 + i % 3);
        entry.address = 0x140000000ull + quint64(i) * 8;
        imports.append(entry);
    }
    return imports;
}

double median_ms(const std::function<void()>& step, int runs) {
    std::vector<double> samples;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        step();
        samples.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int kRows = 100000;
    constexpr int kRuns = 9;

    ImportsExportsWidget widget;
    widget.resize(1000, 800);
    widget.show();
    app.processEvents();
    widget.display_imports(make_imports(kRows));
    QTableView* table = widget.imports_table;
    const int cap = character_cap(table, 56);

    const QList<ImportEntry> imports = widget.imports;
    const double fit = median_ms([&] {
        fit_column(table, 0, cap, imports.size(), [&](qsizetype i) { return imports[i].dll; });
        fit_column(table, 1, cap, imports.size(), [&](qsizetype i) { return imports[i].function; });
    }, kRuns);
    const auto resize_both = [&] {
        table->resizeColumnToContents(0);
        table->resizeColumnToContents(1);
    };
    const double qt_default = median_ms(resize_both, kRuns);
    table->horizontalHeader()->setResizeContentsPrecision(-1);  // every row
    const double qt = median_ms(resize_both, kRuns);
    const double display = median_ms([&] { widget.display_imports(widget.imports); }, kRuns);
    std::printf("%d imports, median of %d runs\n", kRows, kRuns);
    std::printf("  fit of DLL and Function columns          %8.2f ms\n", fit);
    std::printf("  resizeColumnToContents, every row        %8.2f ms\n", qt);
    std::printf("  resizeColumnToContents, Qt's ~1000 rows  %8.2f ms\n", qt_default);
    std::printf("  display_imports, the fit included        %8.2f ms\n", display);
    std::printf("  ratio every-row resize / fit             %8.2f\n", qt / fit);
    std::printf("  ratio ~1000-row resize / fit             %8.2f\n", qt_default / fit);
    return 0;
}
