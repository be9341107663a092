// The whole document load (PEParser) on arbitrary bytes.
#include <QString>

#include "fuzz/fuzz_file.h"
#include "model/pe_parser.h"

// The loader prints one diagnostic line per note; hostile inputs would fill the log.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lumen::fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lumen::fuzz::FuzzFile file;
    const QString path = QString::fromStdString(file.write(data, size));
    try {
        lumen::PEParser parser(path);
        qsizetype total = parser.resources().size() + parser.imports().size() + parser.exports().size() +
                          parser.strings().size();
        for (const auto& s : parser.sections()) total += s.data.size();
        if (!parser.pe_info()) __builtin_trap();
        parser.get_resource(3, 1);
        parser.close();
        parser.close();
        return int(total & 0);
    } catch (const lumen::PEParseError& e) {
        if (!QString::fromUtf8(e.what()).startsWith(QStringLiteral("Failed to parse PE file: "))) __builtin_trap();
    }
    return 0;
}
