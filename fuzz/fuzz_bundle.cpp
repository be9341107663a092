// The PyInstaller archive reader: the TOC walk straight on the input, then
// the whole file path (cookie, TOC, every member read and inflated), in
// memory and through the disk path, which must agree; once more with a tiny
// in-memory ceiling, so streams that break off beyond it are met too.
#include <QByteArray>
#include <QString>

#include "bundle/inflate.h"
#include "bundle/pyinstaller_extractor.h"
#include "fuzz/fuzz_file.h"

namespace {

// A member's file kept in memory.
class MemoryOutput : public lumen::MemberOutput {
public:
    std::optional<QString> open() override {
        open_ = true;
        bytes.clear();
        return std::nullopt;
    }
    std::optional<QString> write(const char* data, qint64 size) override {
        if (!open_) __builtin_trap();
        bytes.append(data, qsizetype(size));
        return std::nullopt;
    }
    std::optional<QString> rewind() override {
        bytes.clear();
        return std::nullopt;
    }
    std::optional<QString> close() override {
        closed = true;
        return std::nullopt;
    }
    void remove() override {
        open_ = false;
        bytes.clear();
    }
    bool exists() const { return open_; }

    QByteArray bytes;
    bool closed = false;

private:
    bool open_ = false;
};

}  // namespace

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
    lumen::PyInstallerExtractor small_ceiling(extractor.filepath);
    small_ceiling.max_member_in_memory = 4096;
    extractor.detect_pyinstaller();
    for (const auto& entry : extractor.extract_entries()) {
        // Positions and sizes may be negative (an archive that claims to start
        // before the file); reading such a member must still stay bounded.
        const QByteArray member = extractor.extract_file(entry).value_or(QByteArray());
        if (member.size() > lumen::MAX_INFLATED_MEMBER_SIZE) __builtin_trap();
        total += member.size();

        MemoryOutput disk;
        const lumen::MemberWrite written = extractor.write_member(entry, disk);
        const bool whole = written.outcome == lumen::MemberWrite::Outcome::Written;
        if (whole != !member.isEmpty() || disk.exists() != whole || disk.closed != whole) __builtin_trap();
        if (whole && disk.bytes != member) __builtin_trap();

        MemoryOutput streamed;
        const lumen::MemberWrite sliced = small_ceiling.write_member(entry, streamed);
        if (sliced.outcome == lumen::MemberWrite::Outcome::Written && streamed.bytes != member) __builtin_trap();
        if ((sliced.outcome == lumen::MemberWrite::Outcome::Written) != streamed.exists()) __builtin_trap();
    }
    return int(total & 0);
}
