/*
 * Converts the line to UTF-8 and writes it with its newline in one call.
 */
#include "model/diagnostic.h"

#include <cstdio>

namespace lumen {

void print_diagnostic(const QString& line) {
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
}

}  // namespace lumen
