// The embedded-format validators over the raw input, then the wrapper scan
// over the document when the input loads: every carved item lies inside the
// file, at most one level deep.
#include <QString>

#include "fuzz/fuzz_file.h"
#include "model/pe_parser.h"
#include "wrappers/embedded_formats.h"
#include "wrappers/wrappers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lumen::fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const auto found = lumen::embedded::identify_at(data, size)) {
        if (found->size > size) __builtin_trap();
    }
    if (const auto zip = lumen::embedded::zip_ending_in(data, size, 0)) {
        if (zip->start > zip->end || zip->end > size) __builtin_trap();
    }
    static lumen::fuzz::FuzzFile file;
    const QString path = QString::fromStdString(file.write(data, size));
    try {
        lumen::PEParser parser(path);
        const lumen::WrapperScan scan = lumen::scan_wrappers(parser);
        for (const lumen::CarvedItem& item : scan.carved) {
            if (item.offset == 0 || item.offset > size || item.size > size - item.offset || item.depth > 1)
                __builtin_trap();
        }
        for (const lumen::WrapperFinding& w : scan.wrappers) {
            if (w.offset > size) __builtin_trap();
        }
    } catch (const lumen::PEParseError&) {
    }
    return 0;
}
