// A read-only window on bytes with little-endian field reads, each checked
// against the bytes really there: a read past the end gives nothing.
#pragma once

#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumen {

// A span of file offsets.
struct ByteRange {
    uint64_t offset = 0;
    uint64_t size = 0;
};

class ByteView {
public:
    ByteView() = default;
    ByteView(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit ByteView(const QByteArray& bytes)
        : data_(reinterpret_cast<const uint8_t*>(bytes.constData())), size_(size_t(bytes.size())) {}
    explicit ByteView(const std::vector<uint8_t>& bytes) : data_(bytes.data()), size_(bytes.size()) {}

    size_t size() const { return size_; }
    const uint8_t* data() const { return data_; }
    // Whether [at, at + n) lies inside the view (no overflow on hostile values).
    bool has(uint64_t at, uint64_t n) const { return at <= size_ && n <= size_ - at; }

    std::optional<uint16_t> u16(uint64_t at) const {
        if (!has(at, 2)) return std::nullopt;
        return uint16_t(data_[at] | (data_[at + 1] << 8));
    }
    std::optional<uint32_t> u32(uint64_t at) const {
        if (!has(at, 4)) return std::nullopt;
        return uint32_t(*u16(at)) | (uint32_t(*u16(at + 2)) << 16);
    }
    std::optional<uint64_t> u64(uint64_t at) const {
        if (!has(at, 8)) return std::nullopt;
        return uint64_t(*u32(at)) | (uint64_t(*u32(at + 4)) << 32);
    }
    // [at, at + n) cut at the end of the view.
    ByteView sub(uint64_t at, uint64_t n) const {
        if (at >= size_) return {};
        return {data_ + at, size_t(std::min<uint64_t>(n, size_ - at))};
    }
    QByteArray bytes() const { return QByteArray(reinterpret_cast<const char*>(data_), qsizetype(size_)); }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace lumen
