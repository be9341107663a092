// One plain diagnostic line, flushed at once so it keeps its place among
// other output. The window writes them to standard output; a program whose
// standard output carries data sends them elsewhere.
#pragma once

#include <QString>

namespace lumen {

void print_diagnostic(const QString& line);

// Where diagnostic lines go from now on: `sink` gets each line without its
// line break; nullptr restores standard output. Set before any thread prints.
using DiagnosticSink = void (*)(const QString& line);
void set_diagnostic_sink(DiagnosticSink sink);

}  // namespace lumen
