// Whole-file reads and writes for the suites' fixtures and outputs.
#pragma once

#include <QByteArray>
#include <QString>

namespace lumen::testing {

// The file's bytes, or `if_unreadable` when it cannot be opened (a suite
// that compares with expected bytes passes a text no file holds, so that a
// missing file never equals an expected empty one).
QByteArray read_file(const QString& path, const QByteArray& if_unreadable = {});

// Writes `bytes` as the whole file, making its directory first; true when
// every byte was written.
bool write_file(const QString& path, const QByteArray& bytes);

}  // namespace lumen::testing
