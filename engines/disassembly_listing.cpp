#include "engines/disassembly_listing.h"

#include <algorithm>
#include <limits>
#include <new>

#include "model/format.h"

#ifdef LUMEN_HAVE_CAPSTONE
#include <capstone/capstone.h>
#endif

namespace lumen {
namespace {

#ifdef LUMEN_HAVE_CAPSTONE
// One Capstone handle with one instruction buffer, closed on every path.
class Decoder {
public:
    explicit Decoder(bool x64) {
        error_ = cs_open(CS_ARCH_X86, x64 ? CS_MODE_64 : CS_MODE_32, &handle_);
        if (error_ != CS_ERR_OK) return;
        opened_ = true;
        insn_ = cs_malloc(handle_);
        if (!insn_) error_ = CS_ERR_MEM;
    }
    ~Decoder() {
        if (insn_) cs_free(insn_, 1);
        if (opened_) cs_close(&handle_);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    bool ok() const { return error_ == CS_ERR_OK; }
    // Decodes one instruction at `code`, advancing all three; false at the
    // end or at bytes that do not decode.
    bool next(const uint8_t*& code, size_t& size, uint64_t& address) {
        return cs_disasm_iter(handle_, &code, &size, &address, insn_);
    }
    const cs_insn& insn() const { return *insn_; }
    // The failure reported so far, or CS_ERR_OK.
    cs_err error() { return ok() ? cs_errno(handle_) : error_; }

private:
    csh handle_ = 0;
    bool opened_ = false;
    cs_insn* insn_ = nullptr;
    cs_err error_ = CS_ERR_OK;
};

QString error_line(cs_err error) {
    return QStringLiteral("Disassembly error: ") + QString::fromLatin1(cs_strerror(error));
}
#endif

}  // namespace

QString DisassemblyListing::line_text(uint64_t address, const char* mnemonic, const char* operands) {
    return hex_address(address) + QStringLiteral(":  ") +
           QString::fromLatin1(mnemonic).leftJustified(8) + QLatin1Char(' ') +
           QString::fromLatin1(operands);
}

void DisassemblyListing::clear() {
    data_.clear();
    offsets_.clear();
    offsets_.shrink_to_fit();
    error_line_.clear();
}

void DisassemblyListing::decode(const QByteArray& data, uint64_t base_address, bool x64) {
    clear();
    data_ = data;
    base_address_ = base_address;
    x64_ = x64;
#ifdef LUMEN_HAVE_CAPSTONE
    Decoder decoder(x64);
    if (!decoder.ok()) {
        error_line_ = error_line(decoder.error());
        return;
    }
    const auto* begin = reinterpret_cast<const uint8_t*>(data_.constData());
    const uint8_t* code = begin;
    // Section sizes come from 32-bit header fields; offsets therefore fit 32 bits.
    size_t remaining = std::min<size_t>(static_cast<size_t>(data_.size()),
                                        std::numeric_limits<uint32_t>::max());
    uint64_t address = base_address;
    try {
        for (const uint8_t* at = code; decoder.next(code, remaining, address); at = code) {
            offsets_.push_back(static_cast<uint32_t>(at - begin));
        }
    } catch (const std::bad_alloc&) {
        error_line_ = error_line(CS_ERR_MEM);
        return;
    }
    if (decoder.error() != CS_ERR_OK) error_line_ = error_line(decoder.error());
#endif
}

int DisassemblyListing::size() const {
    return static_cast<int>(offsets_.size()) + (error_line_.isEmpty() ? 0 : 1);
}

uint64_t DisassemblyListing::address(int index) const {
    if (index >= 0 && static_cast<size_t>(index) < offsets_.size()) {
        return base_address_ + offsets_[static_cast<size_t>(index)];
    }
    return 0;  // the error entry
}

QStringList DisassemblyListing::lines(int begin, int end) const {
    QStringList out;
    begin = std::max(begin, 0);
    end = std::min(end, size());
    if (begin >= end) return out;
    out.reserve(end - begin);
    const int decoded = static_cast<int>(offsets_.size());
#ifdef LUMEN_HAVE_CAPSTONE
    if (begin < decoded) {
        Decoder decoder(x64_);
        const uint32_t first = offsets_[static_cast<size_t>(begin)];
        const uint8_t* code = reinterpret_cast<const uint8_t*>(data_.constData()) + first;
        size_t remaining = static_cast<size_t>(data_.size()) - first;
        uint64_t address = base_address_ + first;
        const int decoded_end = std::min(end, decoded);
        for (int i = begin; i < decoded_end && decoder.ok() && decoder.next(code, remaining, address);
             ++i) {
            out.append(line_text(decoder.insn().address, decoder.insn().mnemonic,
                                 decoder.insn().op_str));
        }
    }
#endif
    if (end > decoded) out.append(error_line_);
    return out;
}

int DisassemblyListing::first_at_or_after(uint64_t target) const {
    if (!offsets_.empty()) {
        if (target <= base_address_) return 0;
        const uint64_t relative = target - base_address_;
        if (relative <= std::numeric_limits<uint32_t>::max()) {
            const auto it = std::lower_bound(offsets_.begin(), offsets_.end(),
                                             static_cast<uint32_t>(relative));
            if (it != offsets_.end()) return static_cast<int>(it - offsets_.begin());
        }
    }
    // The error entry stands at address 0, after every instruction.
    if (!error_line_.isEmpty() && target == 0) return static_cast<int>(offsets_.size());
    return -1;
}

}  // namespace lumen
