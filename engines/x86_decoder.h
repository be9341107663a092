// One Capstone handle for x86 code with one instruction buffer, closed on
// every path. A handle serves one thread at a time. With `detail`, each
// instruction comes with its operands and groups (slower to decode).
#pragma once

#ifdef LUMEN_HAVE_CAPSTONE
#include <capstone/capstone.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace lumen {

class X86Decoder {
public:
    explicit X86Decoder(bool x64, bool detail = false) {
        error_ = cs_open(CS_ARCH_X86, x64 ? CS_MODE_64 : CS_MODE_32, &handle_);
        if (error_ != CS_ERR_OK) return;
        opened_ = true;
        if (detail) error_ = cs_option(handle_, CS_OPT_DETAIL, CS_OPT_ON);
        if (error_ != CS_ERR_OK) return;
        insn_ = cs_malloc(handle_);
        if (!insn_) error_ = CS_ERR_MEM;
        if (detail && insn_) prime_detail();
    }
    ~X86Decoder() {
        if (insn_) cs_free(insn_, 1);
        if (opened_) cs_close(&handle_);
    }
    X86Decoder(const X86Decoder&) = delete;
    X86Decoder& operator=(const X86Decoder&) = delete;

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
    // Capstone 4 sorts a table of its own, unguarded, the first time it
    // decodes with detail: two threads doing that at once can read it half
    // sorted and describe an instruction wrongly. One decode under a
    // once-flag, before any other with detail, sorts it for good.
    void prime_detail() {
        static std::once_flag primed;
        std::call_once(primed, [this] {
            static const uint8_t nop[] = {0x90};
            const uint8_t* code = nop;
            size_t size = sizeof nop;
            uint64_t address = 0;
            cs_disasm_iter(handle_, &code, &size, &address, insn_);
        });
    }

    csh handle_ = 0;
    bool opened_ = false;
    cs_insn* insn_ = nullptr;
    cs_err error_ = CS_ERR_OK;
};

}  // namespace lumen
#endif
