// The three compressed forms an NSIS installer stores its header and files
// in, each read as a pull stream over bytes already in memory: raw deflate
// (zlib), LZMA behind its 5-byte properties (liblzma's raw decoder), and
// NSIS's bzip2, which drops the stream header, the six-byte block and end
// magics and every CRC, so that libbz2 cannot read it (our own decoder).
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumen::nsis {

enum class Compression { zlib, bzip2, lzma };

const char* compression_name(Compression compression);

// The compression a stream starting with `first` uses, as makensis writes it:
// LZMA's properties byte 0x5D, the bzip2 block mark '1', else raw deflate
// (whose first block type is never 3).
Compression compression_of(uint8_t first);

class Decoder {
public:
    virtual ~Decoder() = default;
    // Up to `capacity` decoded bytes into `out`; 0 at the end of the stream,
    // at the end of the input, or on corrupt data (then error() says so).
    virtual size_t read(uint8_t* out, size_t capacity) = 0;
    const QString& error() const { return error_; }
    // Whether the stream's own end mark was seen.
    bool finished() const { return finished_; }

protected:
    QString error_;
    bool finished_ = false;
};

// Bytes stored as they are, read through the same interface.
class StoredBytes : public Decoder {
public:
    StoredBytes(const uint8_t* data, size_t size) : data_(data), left_(size) {}
    size_t read(uint8_t* out, size_t capacity) override;

private:
    const uint8_t* data_;
    size_t left_;
};

// A decoder over `size` bytes at `data`, which must outlive it. The caller
// never reads more than `most_output` bytes from it: LZMA's dictionary is
// held to that, so that a claimed 4 GiB dictionary costs no 4 GiB.
std::unique_ptr<Decoder> make_decoder(Compression compression, const uint8_t* data, size_t size, uint64_t most_output);

// NSIS's bzip2 on its own (nsis_bzip2.cpp).
std::unique_ptr<Decoder> make_bzip2_decoder(const uint8_t* data, size_t size);

}  // namespace lumen::nsis
