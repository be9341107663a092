// One plain diagnostic line on standard output, flushed at once so it keeps
// its place among other output.
#pragma once

#include <QString>

namespace lumen {

void print_diagnostic(const QString& line);

}  // namespace lumen
