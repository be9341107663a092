// The strings of a buffer as a plain list of records, for tests that compare
// the scanner's StringTable with a reference or walk it as a list.
#pragma once

#include <QByteArray>
#include <QList>

#include "model/records.h"

namespace lumen::testing {

// ASCII runs in increasing offset, then UTF-16LE runs in increasing offset;
// every entry's `section` is empty. Each entry is made from the StringTable
// that the scanner builds for the buffer.
QList<StringEntry> extract_strings(const QByteArray& data, int min_length = 4);

}  // namespace lumen::testing
