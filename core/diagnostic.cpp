/*
 * Routes each line through one process-wide function pointer, read without a lock, and falls back
 * to UTF-8 on standard output while it is null.
 */
#include "core/diagnostic.h"

#include <cstdio>

namespace lumen {
namespace {

DiagnosticSink current_sink = nullptr;

}  // namespace

void print_diagnostic(const QString& line) {
    if (current_sink) {
        current_sink(line);
        return;
    }
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
}

void set_diagnostic_sink(DiagnosticSink sink) { current_sink = sink; }

}  // namespace lumen
