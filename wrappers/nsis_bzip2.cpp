// NSIS's bzip2: the blocks of ordinary bzip2 (Huffman-coded move-to-front
// symbols over a Burrows-Wheeler transform, then run-length coding), each
// introduced by the one byte 0x31 instead of the 48-bit block magic, with
// no block CRC and no randomisation bit, and the stream closed by the byte
// 0x17; there is no "BZh" stream header. Every count, length and index read
// from the stream is checked before it is used.
#include <algorithm>
#include <array>
#include <vector>

#include "wrappers/nsis_streams.h"

namespace lumen::nsis {

namespace {

constexpr uint32_t kMostBlock = 900000;  // bzip2's largest block, level 9
constexpr int kMostCodeLength = 20;
// Each selector names the code table for this many symbols: symbols 0 to 49 of a block use
// selector 0, symbol 50 starts on selector 1.
constexpr int kGroupSize = 50;

class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // The next `count` bits (at most 24), high bit first; false at the end.
    bool bits(int count, uint32_t& value) {
        // Bytes enter at the low end, so earlier bits sit higher. With count at most 24, no more
        // than 23 bits wait before a byte is added and no more than 31 after it, so what the shift
        // pushes off the top of the 64-bit buffer has already been used.
        while (have_ < count) {
            if (at_ >= size_) return false;
            buffer_ = (buffer_ << 8) | data_[at_++];
            have_ += 8;
        }
        have_ -= count;
        value = uint32_t(buffer_ >> have_) & ((1u << count) - 1);
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    uint64_t buffer_ = 0;
    int have_ = 0;
};

// One group's canonical Huffman code: codes assigned by length, then symbol.
struct HuffmanTable {
    std::array<int, kMostCodeLength + 2> count{};
    std::array<int, kMostCodeLength + 2> offset{};
    std::vector<uint16_t> symbols;  // by length, then value
};

// A counting sort of the symbols by code length. Lengths must be 1 to kMostCodeLength, which
// next_block checks first. Lengths 2, 1, 2 give offset[1] = 0, offset[2] = 1 and the symbols in
// the order 1, 0, 2.
HuffmanTable table_of(const std::vector<uint8_t>& lengths) {
    HuffmanTable t;
    for (uint8_t length : lengths) ++t.count[length];
    for (int length = 1; length <= kMostCodeLength; ++length) t.offset[length + 1] = t.offset[length] + t.count[length];
    t.symbols.resize(lengths.size());
    // The fill advances a copy, because decoding needs offset to keep pointing at the first symbol
    // of each length.
    std::array<int, kMostCodeLength + 2> next = t.offset;
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol) t.symbols[size_t(next[lengths[symbol]]++)] = uint16_t(symbol);
    return t;
}

class NsisBzip2 : public Decoder {
public:
    NsisBzip2(const uint8_t* data, size_t size) : in_(data, size) { block_.reserve(1u << 16); }

    // Pending copies go out first, then a used-up block is replaced, else one byte is taken from
    // the current block. The state is kept in members, so a call may stop inside a run and the
    // next one resumes there. A short count means the end mark, the end of the input or a set
    // error_.
    size_t read(uint8_t* out, size_t capacity) override {
        size_t produced = 0;
        while (produced < capacity && error_.isEmpty() && !finished_) {
            if (repeat_ > 0) {
                const size_t n = std::min<size_t>(repeat_, capacity - produced);
                std::fill(out + produced, out + produced + n, last_);
                produced += n;
                repeat_ -= uint32_t(n);
                continue;
            }
            if (emitted_ == block_.size()) {
                if (!next_block()) break;
                continue;
            }
            // Undo the transform one byte at a time; four equal bytes are
            // followed by a count of further copies.
            position_ = block_[position_];
            // An entry holds its byte in the low 8 bits and the index of the next entry in the
            // upper 24.
            const uint8_t byte = uint8_t(position_ & 0xFF);
            position_ >>= 8;
            ++emitted_;
            // This byte is a count and not data: four "a" and then a byte 3 make seven "a", and a
            // byte 0 adds none. Counting starts afresh after it, so an "a" that follows is the
            // first of a new run.
            if (run_ == 4) {
                repeat_ = byte;
                run_ = 0;
                continue;
            }
            run_ = byte == last_ ? run_ + 1 : 1;
            last_ = byte;
            out[produced++] = byte;
        }
        return produced;
    }

private:
    bool fail(const char* why) {
        error_ = QStringLiteral("corrupt bzip2 data: %1").arg(QLatin1String(why));
        return false;
    }

    bool next_block() {
        uint32_t mark = 0;
        if (!in_.bits(8, mark)) return false;  // the input ends without the end mark
        if (mark == 0x17) {
            finished_ = true;
            return false;
        }
        if (mark != 0x31) return fail("no block mark");
        uint32_t origin = 0, used16 = 0;
        if (!in_.bits(24, origin) || !in_.bits(16, used16)) return fail("the block header is cut off");
        std::vector<uint8_t> alphabet;
        for (int i = 0; i < 16; ++i) {
            if (!(used16 & (0x8000u >> i))) continue;
            uint32_t used = 0;
            if (!in_.bits(16, used)) return fail("the byte map is cut off");
            for (int j = 0; j < 16; ++j)
                if (used & (0x8000u >> j)) alphabet.push_back(uint8_t(i * 16 + j));
        }
        if (alphabet.empty()) return fail("a block uses no byte");
        const int symbols = int(alphabet.size()) + 2;  // RUNA, RUNB, the bytes but the first, end of block
        uint32_t groups = 0, selector_count = 0;
        if (!in_.bits(3, groups) || groups < 2 || groups > 6) return fail("a bad number of code tables");
        if (!in_.bits(15, selector_count) || selector_count == 0) return fail("no selectors");
        std::vector<uint8_t> selectors(selector_count);
        std::array<uint8_t, 6> order{0, 1, 2, 3, 4, 5};
        for (uint8_t& selector : selectors) {
            uint32_t index = 0, bit = 0;
            while (true) {
                if (!in_.bits(1, bit)) return fail("the selectors are cut off");
                if (!bit) break;
                if (++index >= groups) return fail("a selector past the code tables");
            }
            // Selectors are move-to-front coded as well: with the order 0, 1, 2 an index of 2
            // picks table 2 and leaves 2, 0, 1.
            const uint8_t chosen = order[index];
            std::move_backward(order.begin(), order.begin() + index, order.begin() + index + 1);
            order[0] = chosen;
            selector = chosen;
        }
        std::vector<HuffmanTable> tables;
        for (uint32_t g = 0; g < groups; ++g) {
            std::vector<uint8_t> lengths(static_cast<size_t>(symbols));
            uint32_t length = 0, bit = 0;
            if (!in_.bits(5, length)) return fail("the code lengths are cut off");
            for (uint8_t& l : lengths) {
                while (true) {
                    // Tested again after each step, so that no length outside table_of's arrays is
                    // ever stored.
                    if (length < 1 || length > uint32_t(kMostCodeLength)) return fail("a code length out of range");
                    if (!in_.bits(1, bit)) return fail("the code lengths are cut off");
                    if (!bit) break;
                    if (!in_.bits(1, bit)) return fail("the code lengths are cut off");
                    // Lengths are coded as differences from the previous symbol's: a 0 bit keeps
                    // the length, 1 then 1 shortens it by one, 1 then 0 lengthens it by one.
                    length = bit ? length - 1 : length + 1;
                }
                l = uint8_t(length);
            }
            tables.push_back(table_of(lengths));
        }

        // The move-to-front symbols, run lengths spelt in RUNA/RUNB digits.
        std::array<uint8_t, 256> front{};
        // The list holds positions in the alphabet, not the bytes themselves.
        for (size_t i = 0; i < alphabet.size(); ++i) front[i] = uint8_t(i);
        std::array<uint32_t, 256> counts{};
        std::vector<uint32_t>& t = block_;
        t.clear();
        uint32_t run = 0, weight = 1;
        const int end_of_block = symbols - 1;
        for (uint32_t decoded = 0;; ++decoded) {
            const uint32_t group = decoded / kGroupSize;
            if (group >= selector_count) return fail("more symbols than selectors");
            const HuffmanTable& table = tables[selectors[group]];
            int code = 0, first = 0, symbol = -1;
            for (int length = 1; length <= kMostCodeLength; ++length) {
                uint32_t bit = 0;
                if (!in_.bits(1, bit)) return fail("the block is cut off");
                code = (code << 1) | int(bit);
                // Codes of one length are consecutive from `first`. With lengths 2, 1, 2 the bits
                // 1, 0 fail at length 1 (1 - 0 is not below 1), `first` becomes 2, and at length 2
                // the difference 0 picks symbols[1], which is symbol 0.
                if (code - first < table.count[length]) {
                    symbol = table.symbols[size_t(table.offset[length] + code - first)];
                    break;
                }
                first = (first + table.count[length]) << 1;
            }
            if (symbol < 0) return fail("an unknown code");
            if (symbol <= 1) {
                // Refusing a large weight before it is used keeps the shift and the sum within 32
                // bits.
                if (weight > kMostBlock) return fail("a run longer than a block");
                // RUNA adds the weight and RUNB twice the weight, which doubles with each digit:
                // RUNA, RUNB spell 1 + 2 * 2 = 5 copies.
                run += weight << symbol;
                weight <<= 1;
                if (run > kMostBlock) return fail("a run longer than a block");
                continue;
            }
            // A run is written out before the symbol that ends it is handled, the end of the block
            // included, so a run at the very end is not lost. It repeats the byte now at the front
            // of the list.
            if (run) {
                const uint8_t byte = alphabet[front[0]];
                if (t.size() + run > kMostBlock) return fail("a block longer than 900000 bytes");
                counts[byte] += run;
                t.insert(t.end(), run, byte);
                run = 0;
                weight = 1;
            }
            if (symbol == end_of_block) break;
            // Symbol 2 stands for list position 1; position 0 needs no symbol, since repeating the
            // front byte is a run.
            const int index = symbol - 1;
            if (size_t(index) >= alphabet.size()) return fail("a symbol past the byte map");
            const uint8_t value = front[size_t(index)];
            std::move_backward(front.begin(), front.begin() + index, front.begin() + index + 1);
            front[0] = value;
            if (t.size() >= kMostBlock) return fail("a block longer than 900000 bytes");
            const uint8_t byte = alphabet[value];
            ++counts[byte];
            t.push_back(byte);
        }
        // This also refuses a block without bytes, so t[origin] below exists.
        if (origin >= t.size()) return fail("the origin lies past the block");
        // The inverse transform's links, kept in the high bits beside each byte.
        std::array<uint32_t, 256> start{};
        // start[b] becomes the number of bytes smaller than b, the place of the first b once the
        // block is sorted.
        for (int b = 1; b < 256; ++b) start[size_t(b)] = start[size_t(b - 1)] + counts[size_t(b - 1)];
        // For the bytes b, a, a the starts are 0 for a and 2 for b, so entries 2, 0 and 1 receive
        // the links 0, 1 and 2. Only high bits are added, which leaves the byte still to be read
        // at a later i intact; an index below 900000 fits the 24 bits.
        for (uint32_t i = 0; i < t.size(); ++i) t[start[t[i] & 0xFF]++] |= i << 8;
        position_ = t[origin] >> 8;
        emitted_ = 0;
        // Runs do not carry over from one block to the next. last_ can stay, since from a run_ of
        // 0 the first byte gives 1 whether it matches or not.
        run_ = 0;
        return true;
    }

    BitReader in_;
    std::vector<uint32_t> block_;
    size_t emitted_ = 0;
    uint32_t position_ = 0;
    int run_ = 0;
    uint8_t last_ = 0;
    uint32_t repeat_ = 0;
};

}  // namespace

// The decoder keeps a pointer to `data`, so the bytes must outlive it.
std::unique_ptr<Decoder> make_bzip2_decoder(const uint8_t* data, size_t size) {
    return std::make_unique<NsisBzip2>(data, size);
}

}  // namespace lumen::nsis
