// The document load, then every indicator over it with the shipped table:
// the capability sources (imports, delay imports, a managed file's P/Invoke
// declarations and member references, the strings walk) and
// every structural check. The indicators are a function of the document,
// so a closed document gives the same.
#include <QString>

#include "analysis/indicators.h"
#include "fuzz/fuzz_file.h"
#include "model/pe_parser.h"

namespace {
const lumen::IndicatorTable* table = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lumen::fuzz::silence_stdout();
    static const lumen::IndicatorTableLoad load = lumen::load_indicator_table(QStringLiteral(LUMEN_INDICATOR_TABLE));
    if (!load.table) __builtin_trap();
    table = &*load.table;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lumen::fuzz::FuzzFile file;
    const QString path = QString::fromStdString(file.write(data, size));
    try {
        lumen::PEParser parser(path);
        const lumen::Indicators open = lumen::compute_indicators(parser, *table);
        qsizetype counted = 0;
        for (qsizetype n : open.count_by_severity) counted += n;
        if (counted != open.list.size()) __builtin_trap();
        for (const lumen::Indicator& i : open.list) {
            if (i.evidence.size() > lumen::kMaxEvidence || i.reason.isEmpty()) __builtin_trap();
        }
        parser.close();
        const lumen::Indicators closed = lumen::compute_indicators(parser, *table);
        if (closed.list.size() != open.list.size()) __builtin_trap();
        for (qsizetype k = 0; k < open.list.size(); ++k)
            if (closed.list[k].id != open.list[k].id || closed.list[k].reason != open.list[k].reason) __builtin_trap();
    } catch (const lumen::PEParseError&) {
    }
    return 0;
}
