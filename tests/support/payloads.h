// Member contents for bundle tests and benchmarks, made from a seed.
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace lumen::testing {

// `size` bytes like a compiled module: identifiers and numbers from a small
// vocabulary mixed with stretches of random bytes, about 3:1 at zlib's
// fastest level.
QByteArray module_like_payload(qsizetype size, quint32 seed);
// `size` random bytes, which do not compress.
QByteArray random_payload(qsizetype size, quint32 seed);

}  // namespace lumen::testing
