// A small reader of DER tag-length-value items, for the Authenticode
// structures OpenSSL has no type for (SpcIndirectDataContent, SpcSpOpusInfo).
// Definite lengths and single-byte tags only; every length is checked
// against the bytes really there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace signatures::der {

struct Item {
    uint8_t tag = 0;
    const uint8_t* start = nullptr;  // the tag byte
    size_t total = 0;                // tag, length and value
    const uint8_t* value = nullptr;
    size_t length = 0;
};

// A run of items, read one after the other.
class Reader {
public:
    Reader() = default;
    Reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    bool at_end() const { return n_ == 0; }
    // The next item; false (and nothing consumed) when it is not whole.
    bool next(Item& out) {
        if (n_ < 2 || (p_[0] & 0x1F) == 0x1F) return false;
        size_t header = 2;
        size_t length = p_[1];
        if (length & 0x80) {
            const size_t bytes = length & 0x7F;
            if (bytes == 0 || bytes > 4 || n_ < 2 + bytes) return false;
            length = 0;
            for (size_t i = 0; i < bytes; ++i) length = (length << 8) | p_[2 + i];
            header += bytes;
        }
        if (length > n_ - header) return false;
        out.tag = p_[0];
        out.start = p_;
        out.total = header + length;
        out.value = p_ + header;
        out.length = length;
        p_ += out.total;
        n_ -= out.total;
        return true;
    }
    // The next item when it has tag `tag`.
    bool expect(uint8_t tag, Item& out) {
        Reader copy = *this;
        Item item;
        if (!copy.next(item) || item.tag != tag) return false;
        *this = copy;
        out = item;
        return true;
    }

private:
    const uint8_t* p_ = nullptr;
    size_t n_ = 0;
};

inline Reader contents(const Item& item) { return Reader(item.value, item.length); }

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kOid = 0x06;
constexpr uint8_t kOctetString = 0x04;

}  // namespace signatures::der
