/*
 * Turns compressed or stored bytes already in memory into plain bytes, a bufferful per read().
 * compression_of picks a form from a stream's first byte, make_decoder builds the decoder for it,
 * and the caller then pulls until read() returns 0. What stopped the stream shows in the shared
 * base fields: finished_ when the end was reached, error_ when the data was corrupt or the decoder
 * could not start, neither when the input simply ran out.
 */
#include "wrappers/nsis_streams.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

namespace lumen::nsis {

namespace {

class RawDeflate : public Decoder {
public:
    RawDeflate(const uint8_t* data, size_t size) : data_(data), left_(size) {
        // Negative window bits ask zlib for raw deflate with a 32 KiB window, so no zlib header or
        // checksum is expected.
        if (inflateInit2(&stream_, -15) != Z_OK) error_ = QStringLiteral("zlib cannot start");
        else ready_ = true;
    }
    ~RawDeflate() override {
        if (ready_) inflateEnd(&stream_);
    }
    size_t read(uint8_t* out, size_t capacity) override {
        if (!ready_ || finished_ || !error_.isEmpty()) return 0;
        stream_.next_out = out;
        // zlib counts in 32-bit uInt, so a larger capacity is cut here and one read may return
        // less than was asked for.
        stream_.avail_out = uInt(std::min<size_t>(capacity, UINT_MAX));
        while (stream_.avail_out > 0) {
            if (stream_.avail_in == 0) {
                if (left_ == 0) break;
                // The input is fed in pieces for the same reason: 2.5 GiB goes in as 1, 1 and 0.5
                // GiB.
                const uInt piece = uInt(std::min<size_t>(left_, 1u << 30));
                stream_.next_in = const_cast<Bytef*>(data_);
                stream_.avail_in = piece;
                data_ += piece;
                left_ -= piece;
            }
            const int status = inflate(&stream_, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                finished_ = true;
                break;
            }
            if (status != Z_OK && status != Z_BUF_ERROR) {
                // Bytes decoded before the fault are still returned by this call; the next read
                // gives 0.
                error_ = QStringLiteral("corrupt deflate data (%1)").arg(QString::fromLatin1(stream_.msg ? stream_.msg : "zlib"));
                break;
            }
            if (status == Z_BUF_ERROR && stream_.avail_in == 0 && left_ == 0) break;
        }
        return size_t(stream_.next_out - out);
    }

private:
    z_stream stream_{};
    const uint8_t* data_;
    size_t left_;
    bool ready_ = false;
};

// NSIS writes LZMA's five property bytes (lc/lp/pb, the dictionary size)
// and then the raw stream, without the size field of the .lzma form.
class RawLzma : public Decoder {
public:
    RawLzma(const uint8_t* data, size_t size, uint64_t most_output) {
        if (size < 5) {
            error_ = QStringLiteral("the LZMA properties are cut off");
            return;
        }
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr, data, 5) != LZMA_OK) {
            error_ = QStringLiteral("invalid LZMA properties");
            return;
        }
        auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
        // A dictionary larger than all the output there may be is never used.
        options->dict_size = uint32_t(std::clamp<uint64_t>(most_output, LZMA_DICT_SIZE_MIN, options->dict_size));
        const lzma_ret started = lzma_raw_decoder(&stream_, filters);
        // liblzma allocated the options with malloc and the decoder no longer needs them once
        // started, so they are freed here whether or not the start succeeded.
        free(filters[0].options);
        if (started != LZMA_OK) {
            error_ = QStringLiteral("liblzma cannot start (%1)").arg(int(started));
            return;
        }
        ready_ = true;
        stream_.next_in = data + 5;
        stream_.avail_in = size - 5;
    }
    // lzma_end accepts a stream that is only initialised, so unlike RawDeflate this needs no
    // ready_ check.
    ~RawLzma() override { lzma_end(&stream_); }
    size_t read(uint8_t* out, size_t capacity) override {
        if (!ready_ || finished_ || !error_.isEmpty()) return 0;
        stream_.next_out = out;
        stream_.avail_out = capacity;
        while (stream_.avail_out > 0) {
            const size_t before_in = stream_.avail_in, before_out = stream_.avail_out;
            // LZMA_FINISH tells liblzma that no input will follow, while it can still hand out
            // what it holds.
            const lzma_ret status = lzma_code(&stream_, stream_.avail_in ? LZMA_RUN : LZMA_FINISH);
            if (status == LZMA_STREAM_END) {
                finished_ = true;
                break;
            }
            if (status != LZMA_OK) {
                // Without an end mark the stream just stops with the input.
                if (status != LZMA_BUF_ERROR && !(status == LZMA_DATA_ERROR && stream_.avail_in == 0))
                    error_ = QStringLiteral("corrupt LZMA data (%1)").arg(int(status));
                break;
            }
            // liblzma may answer LZMA_OK once without moving either buffer; leaving here keeps the
            // loop from spinning.
            if (stream_.avail_in == before_in && stream_.avail_out == before_out) break;
        }
        return capacity - stream_.avail_out;
    }

private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool ready_ = false;
};

}  // namespace

size_t StoredBytes::read(uint8_t* out, size_t capacity) {
    const size_t n = std::min(capacity, left_);
    std::copy(data_, data_ + n, out);
    data_ += n;
    left_ -= n;
    // Set along with the last bytes, not one read later: 10 bytes read 4 at a time give 4, 4 and
    // 2, and the third read finishes.
    finished_ = left_ == 0;
    return n;
}

const char* compression_name(Compression compression) {
    switch (compression) {
        case Compression::zlib: return "zlib";
        case Compression::bzip2: return "bzip2";
        case Compression::lzma: return "LZMA";
    }
    return "zlib";
}

// No byte is rejected: whatever matches neither mark counts as zlib, so unsuitable data is only
// noticed when it is decoded.
Compression compression_of(uint8_t first) {
    if (first == 0x5D) return Compression::lzma;
    if (first == '1') return Compression::bzip2;
    return Compression::zlib;
}

// A decoder that cannot start is still returned for LZMA and zlib, so check error() when read()
// gives 0.
std::unique_ptr<Decoder> make_decoder(Compression compression, const uint8_t* data, size_t size, uint64_t most_output) {
    switch (compression) {
        case Compression::lzma: return std::make_unique<RawLzma>(data, size, most_output);
        case Compression::bzip2: return make_bzip2_decoder(data, size);
        case Compression::zlib: break;
    }
    return std::make_unique<RawDeflate>(data, size);
}

}  // namespace lumen::nsis
