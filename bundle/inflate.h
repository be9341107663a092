// Bounded inflation of one zlib, raw deflate or gzip stream held in memory.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>

#include "pecoff/limits.h"

namespace lumen {

enum class StreamFormat { Zlib, RawDeflate, Gzip };

// Largest output one member may inflate to, 1 GiB: far beyond any real bundle
// member. A stream inflating further is a decompression bomb; the attempt fails
// instead of exhausting memory.
constexpr qint64 MAX_INFLATED_MEMBER_SIZE = qint64(pecoff::limits::kMaxBundleMember);

// Decodes the first complete stream of `format` at the start of `input` with
// the full 32 KiB window and ignores whatever follows its end. Nothing on a bad
// header, corrupt data, a wrong check value, input that ends before the stream
// does, or output that would exceed `max_output` bytes.
std::optional<QByteArray> inflate_first_stream(const QByteArray& input, StreamFormat format,
                                               qint64 max_output = MAX_INFLATED_MEMBER_SIZE);

}  // namespace lumen
