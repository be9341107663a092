// The code analysis over fuzzed code: the input's first byte picks x86 or
// x64, the next two where the code ends; the code goes into an executable
// section at the entry point and the rest into a data section after it
// (where jump tables and pointers may lead). The analysis must end, stay
// within its bounds and give the same result on one worker as on three;
// and at every offset of the code, the description of a direct branch from
// its bytes must be the one its decoded detail gives.
#include <QByteArray>
#include <cstring>

#include "code/code_analysis.h"
#include "code/code_image.h"
#include "code/instruction_semantics.h"
#include "engines/x86_decoder.h"
#include "fuzz/fuzz_file.h"
#include "model/pe_parser.h"

namespace {

// These copy in the host's byte order, which gives the little-endian fields of PE on a
// little-endian host. memcpy allows any alignment; the buffer must already cover the bytes
// written.
void put16(QByteArray& b, int at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void put32(QByteArray& b, int at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put64(QByteArray& b, int at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

// A PE image of two sections: code at RVA 0x1000, data after it.
QByteArray image_of(bool x64, const QByteArray& code, const QByteArray& data) {
    constexpr int kHeaders = 0x400;
    const uint32_t code_size = uint32_t(code.size()), data_size = uint32_t(data.size());
    // Rounds the code up to whole 0x1000 pages: 1 byte of code puts the data at RVA 0x2000, 0x1001
    // bytes put it at 0x3000.
    const uint32_t data_rva = 0x1000 + ((code_size + 0xFFF) & ~0xFFFu);
    // The extra page leaves room for the data section when it is empty, as its virtual size is
    // still 1.
    const uint32_t image_size = data_rva + ((data_size + 0xFFF) & ~0xFFFu) + 0x1000;
    // File positions round to 0x200 instead, so 1 byte of code puts the data at 0x600 in the file.
    const uint32_t code_raw = kHeaders, data_raw = kHeaders + ((code_size + 0x1FF) & ~0x1FFu);
    // Zero-filled, so fields not set below read as 0. The longer x64 headers end at 0x198 with
    // both section rows, well inside 0x400.
    QByteArray b(kHeaders, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 0x3C, 0x40);
    std::memcpy(b.data() + 0x40, "PE\0\0", 4);
    const int coff = 0x44, optional = coff + 20;
    // The optional header's size with 16 data directories; PE32+ is 16 bytes longer. The section
    // table starts right after it, so a wrong size would make a parser look for sections
    // elsewhere.
    const uint16_t optional_size = x64 ? 0xF0 : 0xE0;
    put16(b, coff, x64 ? 0x8664 : 0x14C);
    put16(b, coff + 2, 2);
    put16(b, coff + 16, optional_size);
    put16(b, coff + 18, x64 ? 0x22 : 0x102);
    put16(b, optional, x64 ? 0x20B : 0x10B);
    put32(b, optional + 16, 0x1000);  // entry point
    // PE32+ has an 8-byte image base at offset 24; PE32 has another field there and a 4-byte base
    // at 28.
    if (x64) put64(b, optional + 24, 0x140000000ull);
    else put32(b, optional + 28, 0x400000);
    put32(b, optional + 32, 0x1000);
    put32(b, optional + 36, 0x200);
    put16(b, optional + 40, 6);
    put32(b, optional + 56, image_size);
    put32(b, optional + 60, kHeaders);
    put16(b, optional + 68, 2);
    // All 16 directories are declared but left zero, so the image has no imports, exports or
    // exception table to lead the analysis.
    put32(b, optional + (x64 ? 108 : 92), 16);
    const int table = optional + optional_size;
    auto section = [&](int row, const char* name, uint32_t rva, uint32_t size, uint32_t raw, uint32_t flags) {
        const int at = table + 40 * row;
        std::memcpy(b.data() + at, name, std::strlen(name));
        // An empty data section still gets a virtual size of 1, while its raw size below stays 0.
        put32(b, at + 8, size ? size : 1);
        put32(b, at + 12, rva);
        put32(b, at + 16, (size + 0x1FF) & ~0x1FFu);
        put32(b, at + 20, raw);
        put32(b, at + 36, flags);
    };
    section(0, ".text", 0x1000, code_size, code_raw, 0x60000020);
    section(1, ".rdata", data_rva, data_size, data_raw, 0x40000040);
    QByteArray padded_code = code;
    // The padding must round exactly as data_raw and the raw sizes do, or the data section's file
    // position would miss its bytes.
    padded_code.resize((code_size + 0x1FF) & ~0x1FFu, '\0');
    QByteArray padded_data = data;
    padded_data.resize((data_size + 0x1FF) & ~0x1FFu, '\0');
    return b + padded_code + padded_data;
}

// Flattens functions, references and notes into one string in the order the analysis lists them,
// so a result that differs only in order also counts as a difference.
QString summary(const lumen::code::CodeAnalysis& analysis) {
    QString out;
    for (const lumen::code::Function& f : analysis.functions())
        out += QStringLiteral("%1 %2 %3 %4 %5;").arg(f.start).arg(f.end).arg(f.name).arg(f.instructions).arg(f.calls);
    for (const lumen::code::Reference& r : analysis.references())
        out += QStringLiteral("%1>%2:%3;").arg(r.from).arg(r.to).arg(int(r.kind));
    return out + analysis.notes().join(QLatin1Char('|'));
}

// Traps where describe_direct_flow takes an instruction and says other
// than describe_instruction.
void check_direct_flows(const lumen::PEContents& document) {
    using namespace lumen::code;
    const CodeImage image(document);
    // Detail is needed because describe_instruction is the reference here and works from decoded
    // operands.
    lumen::X86Decoder decoder(image.x64(), true);
    if (!decoder.ok()) return;
    for (const CodeRegion& region : image.regions()) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(region.bytes.constData());
        // Steps by one byte, not by instruction, so decodings that start in the middle of an
        // instruction are compared too.
        for (uint32_t at = 0; at < uint32_t(region.bytes.size()); ++at) {
            // next() advances all three values, so each offset starts from fresh copies. With base
            // 0x140000000, region RVA 0x1000 and at = 5, the address is 0x140001005.
            const uint8_t* code = bytes + at;
            size_t size = size_t(region.bytes.size()) - at;
            uint64_t address = image.base() + region.rva + at;
            if (!decoder.next(code, size, address)) continue;
            Instruction fast, slow;
            fast.rva = slow.rva = region.rva + at;
            std::vector<OperandReference> fast_refs, slow_refs;
            if (!describe_direct_flow(decoder.insn(), image, fast, fast_refs)) continue;
            describe_instruction(decoder.insn(), image, slow, slow_refs);
            if (fast.target != slow.target || fast.length != slow.length || fast.flow != slow.flow ||
                fast_refs.size() != slow_refs.size())
                __builtin_trap();
            // The sizes were found equal above, so one index is valid in both lists.
            for (size_t i = 0; i < fast_refs.size(); ++i)
                if (fast_refs[i].reference.to != slow_refs[i].reference.to ||
                    fast_refs[i].reference.from != slow_refs[i].reference.from ||
                    fast_refs[i].reference.kind != slow_refs[i].reference.kind || fast_refs[i].place != slow_refs[i].place)
                    __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lumen::fuzz::FuzzFile file;
    // The comma expression in a static initialiser silences stdout once, on the first input.
    static const bool quiet = (lumen::fuzz::silence_stdout(), true);
    (void)quiet;
    // Three bytes are taken by the choices below; the upper limit of 1 MiB bounds the work per
    // input.
    if (size < 3 || size > (1u << 20)) return 0;
    const bool x64 = data[0] & 1;
    // A little-endian 16-bit length capped at what is left: bytes 0x10 0x01 ask for 272 bytes, but
    // an input of 103 gives 100.
    const size_t split = std::min<size_t>(size - 3, size_t(data[1]) | size_t(data[2]) << 8);
    const QByteArray code(reinterpret_cast<const char*>(data + 3), qsizetype(split));
    const QByteArray rest(reinterpret_cast<const char*>(data + 3 + split), qsizetype(size - 3 - split));
    // Empty code becomes a single ret, so the entry point always has an instruction to start from.
    const QByteArray image = image_of(x64, code.isEmpty() ? QByteArray(1, '\xC3') : code, rest);
    const std::string& path = file.write(reinterpret_cast<const uint8_t*>(image.constData()), size_t(image.size()));
    // An image the parser refuses ends the run normally; an exception of another type escapes and
    // is reported as a crash.
    try {
        const lumen::PEParser document(QString::fromStdString(path));
        lumen::code::CodeOptions one, three;
        one.workers = 1;
        three.workers = 3;
        const auto first = lumen::code::analyse_code(document, one);
        const auto second = lumen::code::analyse_code(document, three);
        // The only executable section starts at RVA 0x1000, so no function may begin before it,
        // nor hold more instructions than the whole analysis counted.
        for (const lumen::code::Function& f : first->functions())
            if (f.start < 0x1000 || f.instructions > first->instruction_count()) __builtin_trap();
        // The text is thrown away; the call is made to exercise annotation() at every referring
        // address.
        for (const lumen::code::Reference& r : first->references()) (void)first->annotation(r.from);
        if (summary(*first) != summary(*second)) __builtin_trap();
        check_direct_flows(document);
    } catch (const lumen::PEParseError&) {
    }
    return 0;
}
