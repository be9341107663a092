#include "tests/support/code_images.h"

#include <QFile>

#include "tests/support/pe_builder.h"

namespace lumen::testing {

namespace {

QByteArray bytes(std::initializer_list<uint8_t> list) {
    QByteArray out;
    for (const uint8_t b : list) out.append(char(b));
    return out;
}

constexpr uint32_t kText = 0x1000;
constexpr uint32_t kData = 0x2000;

// The IAT slot RVAs of an image built with one DLL's two imports.
std::pair<uint32_t, uint32_t> iat_slots(const PEBuilder& builder, uint32_t width) {
    const uint32_t first = builder.layout().import_address_rvas.value(0);
    return {first, first + width};
}

}  // namespace

CodeBytes& CodeBytes::at(uint32_t rva, const QByteArray& code) {
    const qsizetype offset = qsizetype(rva - rva_);
    if (bytes_.size() < offset + code.size()) bytes_.resize(offset + code.size(), char(0xCC));
    bytes_.replace(offset, code.size(), code);
    return *this;
}

QByteArray le32(uint32_t value) {
    return bytes({uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
}

QByteArray rel32(uint32_t next, uint32_t target) { return le32(target - next); }

std::unique_ptr<PEParser> ImageFiles::load(const QByteArray& image, const QString& name) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) return nullptr;
    file.close();
    return std::make_unique<PEParser>(path);
}

X86Image x86_image() {
    constexpr uint32_t base = 0x400000;
    X86Image out;
    out.string_rva = kData;
    // Built twice: the second time with the slots the first one placed.
    for (int pass = 0; pass < 2; ++pass) {
        const uint32_t create_file = base + out.create_file_slot, exit_process = base + out.exit_process_slot;
        CodeBytes code(kText);
        code.at(0x1000, bytes({0x68}) + le32(base + kData))                  // push offset "Hello, code"
            .at(0x1005, bytes({0xFF, 0x15}) + le32(create_file))             // call [CreateFileW]
            .at(0x100B, bytes({0xE8}) + rel32(0x1010, 0x10C0))               // call thunk
            .at(0x1010, bytes({0xE8}) + rel32(0x1015, 0x10E0))               // call 0x10e0
            .at(0x1015, bytes({0xE8}) + rel32(0x101A, 0x10E1))               // call 0x10e1 (inside 0x10e0's mov)
            .at(0x101A, bytes({0xE8}) + rel32(0x101F, 0x1100))               // call 0x1100
            .at(0x101F, bytes({0xE8}) + rel32(0x1024, 0x1101))               // call 0x1101 (second byte of 0x1100)
            .at(0x1024, bytes({0xE8}) + rel32(0x1029, 0x1040))               // call 0x1040
            .at(0x1029, bytes({0xFF, 0x15}) + le32(exit_process))            // call [ExitProcess]: never returns
            .at(0x102F, bytes({0xE8}) + rel32(0x1034, 0x1200))               // data: would call 0x1200
            // A switch: the table at 0x1080 lists three cases.
            .at(0x1040, bytes({0x8B, 0x44, 0x24, 0x04}))                     // mov eax, [esp+4]
            .at(0x1044, bytes({0x83, 0xF8, 0x02}))                           // cmp eax, 2
            .at(0x1047, bytes({0x77, 0x0F}))                                 // ja 0x1058
            .at(0x1049, bytes({0xFF, 0x24, 0x85}) + le32(base + 0x1080))     // jmp [eax*4 + 0x401080]
            .at(0x1050, bytes({0xB8, 0x01, 0x00, 0x00, 0x00}))               // mov eax, 1
            .at(0x1055, bytes({0xC3}))                                       // ret
            .at(0x1056, bytes({0x31, 0xC0}))                                 // xor eax, eax
            .at(0x1058, bytes({0xC3}))                                       // ret
            .at(0x1080, le32(base + 0x1050) + le32(base + 0x1056) + le32(base + 0x1058))
            // The export, ending in a tail call.
            .at(0x10A0, bytes({0xB8, 0x05, 0x00, 0x00, 0x00}))               // mov eax, 5
            .at(0x10A5, bytes({0xE9}) + rel32(0x10AA, 0x1040))               // jmp 0x1040
            .at(0x10C0, bytes({0xFF, 0x25}) + le32(create_file))             // jmp [CreateFileW]
            // Overlapping instructions: 0x10e1 starts inside the mov.
            .at(0x10E0, bytes({0xB8, 0x31, 0xC0, 0xC3, 0x90}))               // mov eax, 0x90c3c031 (xor eax, eax; ret)
            .at(0x10E5, bytes({0xC3}))                                       // ret
            .at(0x1100, bytes({0x40, 0x40, 0xC3}))                           // inc eax; inc eax; ret
            .at(0x1120, bytes({0xC2, 0x0C, 0x00}));                          // ret 0xc: the TLS callback
        QByteArray data = QByteArray("Hello, code") + char(0);
        data.resize(0x20, '\0');
        // IMAGE_TLS_DIRECTORY32 at 0x2020: no template, index at 0x2040, callbacks at 0x2050.
        data += le32(0) + le32(0) + le32(base + 0x2040) + le32(base + 0x2050) + le32(0) + le32(0);
        data.resize(0x50, '\0');
        data += le32(base + 0x1120) + le32(0);
        PEBuilder builder;
        builder.set_image_base(base).set_entry_point(0x1000);
        builder.add_section(".text", code.bytes()).add_section(".rdata", data, 0x40000040);
        builder.add_import("KERNEL32.dll", {{"CreateFileW", {}}, {"ExitProcess", {}}});
        builder.add_export({"Exported", 0x10A0, {}});
        builder.set_data_directory(9, 0x2020, 24);
        std::tie(out.create_file_slot, out.exit_process_slot) = iat_slots(builder, 4);
        out.bytes = builder.build();
    }
    return out;
}

X64Image x64_image() {
    X64Image out;
    out.string_rva = kData;
    for (int pass = 0; pass < 2; ++pass) {
        CodeBytes code(kText);
        code.at(0x1000, bytes({0x48, 0x8D, 0x0D}) + rel32(0x1007, kData))               // lea rcx, [rip + "Hello, code"]
            .at(0x1007, bytes({0xFF, 0x15}) + rel32(0x100D, out.create_file_slot))      // call [rip + CreateFileW]
            .at(0x100D, bytes({0xE8}) + rel32(0x1012, 0x1040))                          // call 0x1040
            .at(0x1012, bytes({0x31, 0xC9}))                                            // xor ecx, ecx
            .at(0x1014, bytes({0xFF, 0x15}) + rel32(0x101A, out.exit_process_slot))     // call [rip + ExitProcess]
            .at(0x101A, bytes({0xE8}) + rel32(0x101F, 0x1200))                          // data: would call 0x1200
            // A switch in MSVC's form: entries are RVAs added to the image base.
            .at(0x1040, bytes({0x83, 0xF9, 0x02}))                                      // cmp ecx, 2
            .at(0x1043, bytes({0x77, 0x1B}))                                            // ja 0x1060
            .at(0x1045, bytes({0x48, 0x63, 0xC1}))                                      // movsxd rax, ecx
            .at(0x1048, bytes({0x48, 0x8D, 0x15}) + rel32(0x104F, 0))                   // lea rdx, [rip + __ImageBase]
            .at(0x104F, bytes({0x8B, 0x8C, 0x82}) + le32(0x1070))                       // mov ecx, [rdx + rax*4 + 0x1070]
            .at(0x1056, bytes({0x48, 0x01, 0xD1}))                                      // add rcx, rdx
            .at(0x1059, bytes({0xFF, 0xE1}))                                            // jmp rcx
            .at(0x105B, bytes({0xB8, 0x01, 0x00, 0x00, 0x00}))                          // mov eax, 1
            .at(0x1060, bytes({0xC3}))                                                  // ret
            .at(0x1061, bytes({0x31, 0xC0}))                                            // xor eax, eax
            .at(0x1063, bytes({0xC3}))                                                  // ret
            .at(0x1070, le32(0x105B) + le32(0x1060) + le32(0x1061))
            // A part of 0x1040 its exception data describes apart (chained).
            .at(0x1080, bytes({0x31, 0xC0, 0xC3}));                                     // xor eax, eax; ret
        QByteArray data = QByteArray("Hello, code") + char(0);
        data.resize(0x100, '\0');
        data += bytes({0x01, 0x00, 0x00, 0x00});  // UNWIND_INFO at 0x2100: version 1, no codes
        data.resize(0x110, '\0');
        data += bytes({0x21, 0x00, 0x00, 0x00}) + le32(0x1040) + le32(0x1070) + le32(0x2100);  // chained to 0x1040
        const QByteArray pdata = le32(0x1040) + le32(0x1070) + le32(0x2100) + le32(0x1080) + le32(0x1083) + le32(0x2110);
        PEBuilder builder;
        builder.set_pe32_plus(true).set_image_base(0x140000000ull).set_entry_point(0x1000);
        builder.add_section(".text", code.bytes()).add_section(".rdata", data, 0x40000040);
        builder.add_section(".pdata", pdata, 0x40000040);
        builder.add_import("KERNEL32.dll", {{"CreateFileW", {}}, {"ExitProcess", {}}});
        builder.set_data_directory(3, 0x3000, uint32_t(pdata.size()));
        std::tie(out.create_file_slot, out.exit_process_slot) = iat_slots(builder, 8);
        out.bytes = builder.build();
    }
    return out;
}

QByteArray call_chain_image(uint32_t count) {
    // Function i at 0x1000 + 16 i: mov eax, 1 (odd i) or its own address
    // (even i); call i+1; call i+2; ret (the last ones return at once).
    constexpr uint32_t base = 0x400000;
    CodeBytes code(kText);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = kText + 16 * i;
        if (i + 2 < count) {
            code.at(at, bytes({0xB8}) + le32(i % 2 ? 1 : base + at))          // mov eax, 1 / mov eax, offset self
                .at(at + 5, bytes({0xE8}) + rel32(at + 10, at + 16))          // call next
                .at(at + 10, bytes({0xE8}) + rel32(at + 15, at + 32))         // call the one after
                .at(at + 15, bytes({0xC3}));                                  // ret
        } else {
            code.at(at, bytes({0xC3}));                                  // ret
        }
    }
    PEBuilder builder;
    builder.set_image_base(base).set_entry_point(kText).add_section(".text", code.bytes());
    return builder.build();
}

QByteArray api_calls_image(const QList<QByteArray>& functions) {
    constexpr uint32_t base = 0x400000;
    QList<BuilderImport> imports;
    for (const QByteArray& name : functions) imports.append({name, {}});
    QByteArray built;
    uint32_t first_slot = 0;
    for (int pass = 0; pass < 2; ++pass) {
        CodeBytes code(kText);
        uint32_t at = kText;
        for (qsizetype i = 0; i < functions.size(); ++i, at += 6)
            code.at(at, bytes({0xFF, 0x15}) + le32(base + first_slot + 4 * uint32_t(i)));  // call [slot i]
        code.at(at, bytes({0xC3}));                                                           // ret
        PEBuilder builder;
        builder.set_image_base(base).set_entry_point(kText).add_section(".text", code.bytes());
        builder.add_import("KERNEL32.dll", imports);
        first_slot = builder.layout().import_address_rvas.value(0);
        built = builder.build();
    }
    return built;
}

}  // namespace lumen::testing
