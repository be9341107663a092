// Shared by the insights suites: fixture paths, file reading and loading a
// builder image as a document.
#pragma once

#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "model/pe_parser.h"
#include "tests/support/pe_builder.h"

namespace lumen::testing {

inline QString fixture(const char* name) {
    return QStringLiteral(LUMEN_FIXTURES_DIR "/") + QLatin1String(name);
}

inline QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes builder images to files of one temporary directory and loads them.
class DocumentFiles {
public:
    QString write(const QByteArray& bytes) {
        const QString path = dir_.filePath(QStringLiteral("image%1.exe").arg(++count_));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
        return path;
    }
    std::unique_ptr<PEParser> load(const QByteArray& bytes) { return std::make_unique<PEParser>(write(bytes)); }
    std::unique_ptr<PEParser> load(const PEBuilder& builder) { return load(builder.build()); }

private:
    QTemporaryDir dir_;
    int count_ = 0;
};

inline void put32(QByteArray& b, qsizetype at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4, '\0');
    for (int k = 0; k < 4; ++k) b[at + k] = char((v >> (8 * k)) & 0xFF);
}

inline void put64(QByteArray& b, qsizetype at, uint64_t v) {
    put32(b, at, uint32_t(v));
    put32(b, at + 4, uint32_t(v >> 32));
}

}  // namespace lumen::testing
