// Stored (uncompressed) ZIP archives for tests, made by hand so a test can
// state member names no archiver would write.
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <utility>

namespace lumen::testing {

// A stored ZIP of `members` (name, bytes) whose offsets count from `base`
// bytes before it (0: from its own start; the stub's length: from the start
// of the file).
QByteArray stored_zip(uint32_t base, const QList<std::pair<QByteArray, QByteArray>>& members = {{"a.txt", "zip member\n"}});

}  // namespace lumen::testing
