// Byte analytics: printable strings, Shannon entropy and whole-file hashes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "model/records.h"

namespace lumen {

// ASCII runs in increasing offset, then UTF-16LE runs in increasing offset;
// every entry's `section` is empty.
QList<StringEntry> extract_strings(const QByteArray& data, int min_length = 4);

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
