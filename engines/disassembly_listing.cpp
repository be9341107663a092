/*
 * Keeps a section's bytes and the start of each decoded instruction, and answers queries by row
 * index, where a decoder failure takes the row after the last instruction. decode() replaces
 * whatever was held before; size(), address() and first_at_or_after() then work from the stored
 * offsets, while lines() runs a new decoder over the kept bytes. Without LUMEN_HAVE_CAPSTONE no
 * offsets are produced and the listing stays empty.
 */
#include "engines/disassembly_listing.h"

#include <algorithm>
#include <limits>
#include <new>

#include "engines/linear_sweep.h"
#include "engines/x86_decoder.h"
#include "core/format.h"

namespace lumen {
namespace {

#ifdef LUMEN_HAVE_CAPSTONE
QString error_line(cs_err error) {
    return QStringLiteral("Disassembly error: ") + QString::fromLatin1(cs_strerror(error));
}
#endif

}  // namespace

QString DisassemblyListing::line_text(uint64_t address, const char* mnemonic, const char* operands) {
    // leftJustified() pads but does not cut, so the extra space still separates the operands from
    // a mnemonic of eight or more characters.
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

void DisassemblyListing::decode(const QByteArray& data, uint64_t base_address, bool x64,
                                const SweepOptions& options) {
    clear();
    data_ = data;
    base_address_ = base_address;
    x64_ = x64;
#ifdef LUMEN_HAVE_CAPSTONE
    // Section sizes come from 32-bit header fields; offsets therefore fit 32 bits.
    const size_t length = std::min<size_t>(static_cast<size_t>(data_.size()),
                                           std::numeric_limits<uint32_t>::max());
    try {
        Sweep sweep = linear_sweep(reinterpret_cast<const uint8_t*>(data_.constData()), length,
                                   base_address, x64, options);
        offsets_ = std::move(sweep.offsets);
        if (sweep.error != CS_ERR_OK) error_line_ = error_line(static_cast<cs_err>(sweep.error));
    } catch (const std::bad_alloc&) {
        // Running out of memory leaves the message as the sole entry, not a partial listing.
        offsets_.clear();
        offsets_.shrink_to_fit();
        error_line_ = error_line(CS_ERR_MEM);
    }
#else
    (void)options;
#endif
}

int DisassemblyListing::size() const {
    return static_cast<int>(offsets_.size()) + (error_line_.isEmpty() ? 0 : 1);
}

uint64_t DisassemblyListing::address(int index) const {
    // Negative and past-the-end indexes also give 0.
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
        X86Decoder decoder(x64_);
        // x86 instructions vary in length, so decoding has to resume at a recorded start.
        const uint32_t first = offsets_[static_cast<size_t>(begin)];
        const uint8_t* code = reinterpret_cast<const uint8_t*>(data_.constData()) + first;
        size_t remaining = static_cast<size_t>(data_.size()) - first;
        uint64_t address = base_address_ + first;
        const int decoded_end = std::min(end, decoded);
        // next() moves code, remaining and address past each instruction. If the decoder fails to
        // open, fewer lines than asked for come back.
        for (int i = begin; i < decoded_end && decoder.ok() && decoder.next(code, remaining, address);
             ++i) {
            out.append(line_text(decoder.insn().address, decoder.insn().mnemonic,
                                 decoder.insn().op_str));
        }
    }
#endif
    // With five instructions and an error, lines(3, 10) clamps end to 6, decodes 3 and 4, then
    // adds the message.
    if (end > decoded) out.append(error_line_);
    return out;
}

int DisassemblyListing::first_at_or_after(uint64_t target) const {
    if (!offsets_.empty()) {
        // Also keeps the unsigned subtraction below from wrapping.
        if (target <= base_address_) return 0;
        const uint64_t relative = target - base_address_;
        // Checked before narrowing, or 0x100000001 would search as 1. With base 0x1000 and offsets
        // 0, 3, 5, target 0x1004 gives index 2.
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
