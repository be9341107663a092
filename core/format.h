// Number, size, time and file-name formatting shared by the views and the report.
#pragma once

#include <QString>
#include <cstdint>

class QDateTime;

namespace lumen {

// "0x" + upper-case hex digits, zero-padded to at least eight, never cut.
QString hex_address(uint64_t value);

// Plain decimal with a comma every three digits ("1,234,567").
QString with_thousands(uint64_t value);

// `value` rounded to exactly `decimals` decimals ("8.00" for 7.996).
QString fixed_decimals(double value, int decimals);

// Bytes in MiB (divided by 1024 twice) with exactly two decimals ("1.18" for 1,234,567).
QString megabytes(uint64_t bytes);

// The moment in local time as "YYYY-MM-DD HH:MM:SS" (24-hour clock, every field
// zero-padded); an invalid moment gives an empty text.
QString local_time_text(const QDateTime& moment);

// `name` (a text read from the file) made a bare file name for a save dialog's
// proposal: path separators, drive colons and control characters become "_",
// so the name cannot steer the dialog to another directory.
QString safe_file_name(QString name);

}  // namespace lumen
