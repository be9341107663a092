#include "bundle/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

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

// Output room given before the first call; it doubles whenever it fills.
constexpr qint64 kFirstOutputSize = 64 * 1024;

// zlib counts in 32 bits; larger buffers are handed over in slices.
uInt slice(qint64 remaining) { return static_cast<uInt>(std::min<qint64>(remaining, UINT_MAX)); }

class Inflater {
public:
    explicit Inflater(StreamFormat format) { ok_ = inflateInit2(&stream_, window_bits(format)) == Z_OK; }
    ~Inflater() {
        if (ok_) inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    std::optional<QByteArray> run(const QByteArray& input, qint64 max_output) {
        if (!ok_) return std::nullopt;
        // One byte beyond the ceiling tells a stream that exceeds it from one
        // that ends exactly there.
        const qint64 limit = max_output + 1;
        QByteArray output;
        output.resize(std::min(limit, std::max<qint64>(input.size() * 4, kFirstOutputSize)));
        qint64 consumed = 0;
        qint64 produced = 0;
        for (;;) {
            if (produced == output.size()) {
                if (output.size() >= limit) return std::nullopt;
                output.resize(std::min<qint64>(limit, output.size() * 2));
            }
            stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData() + consumed));
            stream_.avail_in = slice(input.size() - consumed);
            stream_.next_out = reinterpret_cast<Bytef*>(output.data() + produced);
            stream_.avail_out = slice(output.size() - produced);
            const uInt in_before = stream_.avail_in;
            const uInt out_before = stream_.avail_out;
            const int status = inflate(&stream_, Z_NO_FLUSH);
            consumed += in_before - stream_.avail_in;
            produced += out_before - stream_.avail_out;
            if (status == Z_STREAM_END) {
                if (produced > max_output) return std::nullopt;
                output.truncate(produced);
                return output;
            }
            if (status == Z_BUF_ERROR) {
                // No progress: either the output is full (grow it) or the
                // input ran out before the stream ended.
                if (produced < output.size()) return std::nullopt;
                continue;
            }
            if (status != Z_OK) return std::nullopt;
            if (consumed == input.size() && produced < output.size()) return std::nullopt;
        }
    }

private:
    z_stream stream_{};
    bool ok_ = false;
};

}  // namespace

std::optional<QByteArray> inflate_first_stream(const QByteArray& input, StreamFormat format,
                                               qint64 max_output) {
    if (input.isEmpty() || max_output < 0) return std::nullopt;
    return Inflater(format).run(input, max_output);
}

}  // namespace lumen
