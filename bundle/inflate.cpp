#include "bundle/inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace lumen {
namespace {

int window_bits(StreamFormat format) {
    switch (format) {
        case StreamFormat::Zlib: return MAX_WBITS;
        case StreamFormat::RawDeflate: return -MAX_WBITS;
        case StreamFormat::Gzip: return MAX_WBITS + 16;
    }
    return MAX_WBITS;
}

// zlib counts in 32 bits; a larger slice is handed over in parts.
uInt counted(qint64 size) { return static_cast<uInt>(std::min<qint64>(size, UINT_MAX)); }

// One match of 258 bytes takes at least two bits (a length code and a
// distance code, each of one bit at best).
constexpr qint64 kMaxDeflateExpansion = 1032;

struct FreeDecompressor {
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

}  // namespace

InflateResult inflate_stream(StreamFormat format, InflationInput& input, InflationOutput& output) {
    InflateResult result;
    z_stream stream{};
    if (inflateInit2(&stream, window_bits(format)) != Z_OK) {
        result.message = QStringLiteral("out of memory");
        return result;
    }
    const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, inflateEnd);

    input.rewind();
    QByteArray slice = input.next();
    qint64 consumed = 0;
    QByteArray out(qsizetype(kInflateSlice), Qt::Uninitialized);
    for (;;) {
        // At the end of the input the slice stays empty, and a stream that
        // still wants bytes makes no progress.
        if (consumed == slice.size()) {
            slice = input.next();
            consumed = 0;
        }
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(slice.constData() + consumed));
        stream.avail_in = counted(slice.size() - consumed);
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = counted(out.size());
        const uInt in_before = stream.avail_in;
        const int status = inflate(&stream, Z_NO_FLUSH);
        const qint64 used = in_before - stream.avail_in;
        const qint64 made = out.size() - stream.avail_out;
        consumed += used;
        if (made > 0) {
            if (!output.take(out.constData(), made)) {
                result.end = InflateResult::End::Stopped;
                return result;
            }
            result.produced += made;
        }
        if (status == Z_STREAM_END) {
            result.end = InflateResult::End::Done;
            return result;
        }
        const bool progress = used > 0 || made > 0;
        if ((status == Z_OK || status == Z_BUF_ERROR) && progress) continue;
        if (status == Z_OK || status == Z_BUF_ERROR) {
            result.message = QStringLiteral("the stream ends early");
        } else {
            result.message = stream.msg ? QString::fromLatin1(stream.msg) : QStringLiteral("corrupt stream");
        }
        return result;
    }
}

std::optional<QByteArray> inflate_zlib_of_size(const QByteArray& input, qint64 size) {
    if (input.isEmpty() || size < 0) return std::nullopt;
    // A decompressor serves one thread at a time; each thread keeps its own.
    thread_local const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor) return std::nullopt;
    QByteArray output(qsizetype(size), Qt::Uninitialized);
    // Asking for the input used lets bytes follow the stream; leaving out the
    // output produced demands exactly `size` bytes.
    size_t input_used = 0;
    const libdeflate_result status =
        libdeflate_zlib_decompress_ex(decompressor.get(), input.constData(), size_t(input.size()), output.data(),
                                      size_t(size), &input_used, nullptr);
    if (status != LIBDEFLATE_SUCCESS) return std::nullopt;
    return output;
}

bool can_inflate_to(qint64 stored, qint64 size) { return size >= 0 && size / kMaxDeflateExpansion <= stored; }

}  // namespace lumen
