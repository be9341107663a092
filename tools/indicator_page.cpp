// lumen-indicator-page: writes the page of every indicator and its rule
// (docs/indicators.md) from the indicator table.
//
//   lumen-indicator-page DATA_FILE [OUTPUT]   OUTPUT defaults to standard output
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "analysis/indicator_page.h"
#include "analysis/indicator_table.h"

// Loads the table, renders the whole page in memory and only then opens the output, so a table
// that fails to load leaves an existing OUTPUT file untouched. Exits with 2 on a wrong argument
// count, 1 when the table cannot be loaded or the file cannot be written.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // The program name counts too: 2 means DATA_FILE alone, 3 means OUTPUT follows it.
    if (arguments.size() < 2 || arguments.size() > 3) {
        std::fprintf(stderr, "usage: lumen-indicator-page DATA_FILE [OUTPUT]\n");
        return 2;
    }
    const lumen::IndicatorTableLoad load = lumen::load_indicator_table(arguments[1]);
    if (!load.table) {
        std::fprintf(stderr, "lumen-indicator-page: %s\n", qPrintable(load.error));
        return 1;
    }
    // Encoded once here, so that size() below counts bytes rather than characters.
    const QByteArray page = lumen::indicator_page(*load.table).toUtf8();
    if (arguments.size() == 2) {
        std::fwrite(page.constData(), 1, size_t(page.size()), stdout);
        return 0;
    }
    QFile out(arguments[2]);
    // write() returns the number of bytes accepted, or -1, so a short write is reported just like
    // a failed open.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(page) != page.size()) {
        std::fprintf(stderr, "lumen-indicator-page: cannot write %s\n", qPrintable(arguments[2]));
        return 1;
    }
    return 0;
}
