// Inflation of zlib, raw deflate and gzip streams: piecewise through zlib, with
// input and output handed over in slices, or in one call through libdeflate
// when the size of the output is known beforehand.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "pecoff/limits.h"

namespace lumen {

enum class StreamFormat { Zlib, RawDeflate, Gzip };

// The order in which a compressed member's bytes are tried.
constexpr StreamFormat kStreamFormats[] = {StreamFormat::Zlib, StreamFormat::RawDeflate, StreamFormat::Gzip};

// Largest output one member may inflate to in memory, 1 GiB: far beyond any
// real bundle member. A stream inflating further is not held in memory;
// written to disk it is streamed instead.
constexpr qint64 MAX_INFLATED_MEMBER_SIZE = qint64(pecoff::limits::kMaxBundleMember);

// Size of the slices read from the archive and inflated at a time.
constexpr qint64 kInflateSlice = qint64(1) << 20;

// The stored bytes of one stream, handed over in slices from the start.
class InflationInput {
public:
    virtual ~InflationInput() = default;
    // The next slice; empty at the end, or after a read failure.
    virtual QByteArray next() = 0;
    // Starts again from the first byte.
    virtual void rewind() = 0;
};

// Where inflated bytes go, slice by slice.
class InflationOutput {
public:
    virtual ~InflationOutput() = default;
    // Takes the next bytes; false stops the inflation.
    virtual bool take(const char* bytes, qint64 size) = 0;
};

struct InflateResult {
    enum class End { Done, Corrupt, Stopped } end = End::Corrupt;
    qint64 produced = 0;  // bytes handed to the output
    QString message;      // why a corrupt stream failed
};

// Decodes the first complete stream of `format` with the full 32 KiB window
// and ignores whatever follows its end. Corrupt on a bad header, corrupt data,
// a wrong check value or input that ends before the stream does; Stopped when
// the output refuses bytes.
InflateResult inflate_stream(StreamFormat format, InflationInput& input, InflationOutput& output);

// The first zlib stream of `input`, decoded by libdeflate straight into a
// buffer of `size` bytes; nothing when the stream is bad or inflates to any
// other size.
std::optional<QByteArray> inflate_zlib_of_size(const QByteArray& input, qint64 size);

// Whether `stored` bytes of deflate data can inflate to `size` bytes at all
// (a deflate stream expands at most 1032 times); a stated size beyond that
// is a lie not worth a buffer.
bool can_inflate_to(qint64 stored, qint64 size);

}  // namespace lumen
