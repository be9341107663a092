// The decoded instructions of one section. A 16 MB section holds millions of
// instructions, so the listing keeps only each instruction's offset (4 bytes)
// and the section's bytes; line texts are rendered on demand by decoding the
// requested range again, which yields exactly the text of the first pass.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "engines/linear_sweep.h"

namespace lumen {

class DisassemblyListing {
public:
    // Decodes `data` as x86 code whose first byte lies at `base_address`, in
    // 64-bit mode when `x64`, up to the end or the first undecodable bytes. A
    // decoder failure adds one last entry at address 0 holding
    // "Disassembly error: {text}". Large sections are decoded on worker threads
    // (in chunks as `options` say) into the same listing; the call returns when
    // the listing is complete.
    void decode(const QByteArray& data, uint64_t base_address, bool x64, const SweepOptions& options = {});
    void clear();

    // Entries, the error entry included.
    int size() const;
    bool empty() const { return size() == 0; }
    uint64_t address(int index) const;
    // Line texts of the entries [begin, end), in order.
    QStringList lines(int begin, int end) const;
    // Index of the first entry whose address is >= target, or -1.
    int first_at_or_after(uint64_t target) const;

    // "0x{address}:  {mnemonic padded to 8} {operands}".
    static QString line_text(uint64_t address, const char* mnemonic, const char* operands);

private:
    QByteArray data_;
    uint64_t base_address_ = 0;
    bool x64_ = false;
    std::vector<uint32_t> offsets_;  // of each decoded instruction, increasing
    QString error_line_;             // empty when the decoder reported no error
};

}  // namespace lumen
