// Shared by the indicators suites: the shipped table, and builder images
// loaded as documents.
#pragma once

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "analysis/indicator_table.h"
#include "analysis/indicators.h"
#include "model/pe_parser.h"
#include "tests/support/pe_builder.h"

namespace lumen::testing {

inline QByteArray read_whole(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The table the program ships; a test fails at once when it does not load.
inline const IndicatorTable& shipped_table() {
    static const IndicatorTableLoad load = load_indicator_table(QStringLiteral(LUMEN_INDICATOR_TABLE));
    if (!load.table) qFatal("%s", qPrintable(load.error));
    return *load.table;
}

class Documents {
public:
    std::unique_ptr<PEParser> load(const QByteArray& bytes) {
        const QString path = dir_.filePath(QStringLiteral("image%1.exe").arg(++count_));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return nullptr;
        f.close();
        return std::make_unique<PEParser>(path);
    }

private:
    QTemporaryDir dir_;
    int count_ = 0;
};

inline QSet<QString> fired_ids(const Indicators& indicators) {
    QSet<QString> ids;
    for (const Indicator& i : indicators.list) ids.insert(i.id);
    return ids;
}

}  // namespace lumen::testing
