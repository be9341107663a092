// Byte analytics: Shannon entropy and whole-file hashes. (The strings of
// bytes are a StringTable, made by model/strings_scan.h.)
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "model/records.h"

namespace lumen {

double calculate_entropy(const QByteArray& data);

struct FileHashes {
    QString md5;
    QString sha1;
    QString sha256;
};

// Lower-case hex digests of the whole file. Throws std::runtime_error with the
// file system's message when the file cannot be opened or read.
FileHashes calculate_hashes(const QString& filepath);

}  // namespace lumen
