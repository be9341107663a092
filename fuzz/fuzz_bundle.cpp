// The PyInstaller archive reader: the TOC walk straight on the input, then
// the whole file path (cookie, TOC, every member read and inflated).
#include <QByteArray>
#include <QString>

#include "bundle/inflate.h"
#include "bundle/pyinstaller_extractor.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lumen::fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lumen::fuzz::FuzzFile file;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    lumen::PyInstallerExtractor toc_reader(QStringLiteral("/nonexistent"));
    qint64 total = toc_reader._parse_toc(bytes, 0).size();

    lumen::PyInstallerExtractor extractor(QString::fromStdString(file.write(data, size)));
    extractor.detect_pyinstaller();
    for (const auto& entry : extractor.extract_entries()) {
        // Positions and sizes may be negative (an archive that claims to start
        // before the file); reading such a member must still stay bounded.
        if (auto member = extractor.extract_file(entry)) {
            if (member->size() > lumen::MAX_INFLATED_MEMBER_SIZE) __builtin_trap();
            total += member->size();
        }
    }
    return int(total & 0);
}
