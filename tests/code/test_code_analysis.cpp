// The code analysis on images whose code is written out instruction by
// instruction: the functions it finds (start, end, name, origin), the names
// it gives operands, the references, its bounds on hostile code, the same
// result for any number of workers, and direct branches described from their
// bytes as their decoded detail describes them.
#include <QtTest>

#include "code/code_analysis.h"
#include "code/code_image.h"
#include "code/instruction_semantics.h"
#include "code/non_returning.h"
#include "engines/x86_decoder.h"
#include "tests/support/code_images.h"
#include "tests/support/pe_builder.h"

using namespace lumen;
using namespace lumen::code;
using namespace lumen::testing;

namespace {

struct ExpectedFunction {
    uint32_t start, end;
    const char* name;
    FunctionOrigin origin;
    uint32_t instructions, calls;
    bool thunk;
};

void compare_functions(const CodeAnalysis& analysis, const std::vector<ExpectedFunction>& expected) {
    QStringList got, want;
    for (const Function& f : analysis.functions())
        got << QStringLiteral("%1-%2 %3 %4 i%5 c%6%7")
                   .arg(f.start, 0, 16).arg(f.end, 0, 16).arg(f.name, origin_key(f.origin))
                   .arg(f.instructions).arg(f.calls).arg(f.thunk ? " thunk" : "");
    for (const ExpectedFunction& f : expected)
        want << QStringLiteral("%1-%2 %3 %4 i%5 c%6%7")
                    .arg(f.start, 0, 16).arg(f.end, 0, 16).arg(QString::fromUtf8(f.name), origin_key(f.origin))
                    .arg(f.instructions).arg(f.calls).arg(f.thunk ? " thunk" : "");
    QCOMPARE(got, want);
}

QStringList texts(const std::vector<Reference>& references) {
    QStringList out;
    for (const Reference& r : references)
        out << QStringLiteral("%1->%2 %3").arg(r.from, 0, 16).arg(r.to, 0, 16).arg(reference_kind_text(r.kind));
    return out;
}

QString reference(uint32_t from, uint32_t to, ReferenceKind kind) {
    return texts({Reference{from, to, kind}}).first();
}

// Everything the analysis gives, as text: equal texts, equal results.
QString everything(const CodeAnalysis& analysis) {
    QStringList out;
    for (const Function& f : analysis.functions())
        out << QStringLiteral("%1 %2 %3 %4 %5").arg(f.start).arg(f.end).arg(f.name).arg(f.instructions).arg(f.calls);
    out += texts(analysis.references());
    out += analysis.notes();
    out << QString::number(analysis.instruction_count());
    return out.join(QLatin1Char('\n'));
}

// Functions at 0x1000 + 32 i, each calling the next; function i then jumps
// into tail i / 2 (nop; nop; nop; ret) after them all, so that each tail is
// reached from two functions and belongs to the first: the even one.
QByteArray shared_tails_image(uint32_t count) {
    constexpr uint32_t kText = 0x1000;
    const uint32_t tails = kText + 32 * count;
    CodeBytes code(kText);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = kText + 32 * i, tail = tails + 4 * (i / 2);
        if (i + 1 < count) code.at(at, QByteArray::fromHex("e8") + rel32(at + 5, at + 32));  // call the next
        else code.at(at, QByteArray::fromHex("0f1f440000"));  // nop dword [eax + eax]
        code.at(at + 5, QByteArray::fromHex("e9") + rel32(at + 10, tail));  // jmp its tail
        code.at(tail, QByteArray::fromHex("909090c3"));
    }
    PEBuilder builder;
    builder.set_image_base(0x400000).set_entry_point(kText).add_section(".text", code.bytes());
    return builder.build();
}

}  // namespace

class TestCodeAnalysis : public QObject {
    Q_OBJECT

    ImageFiles files;

private slots:
    void x86_functions_names_and_references() {
        const X86Image image = x86_image();
        const auto document = files.load(image.bytes, QStringLiteral("x86.exe"));
        QVERIFY(document);
        const auto analysis = analyse_code(*document);
        using O = FunctionOrigin;
        compare_functions(*analysis, {
            {0x1000, 0x102F, "entry_point", O::entry_point, 9, 8, false},  // stops at the call to ExitProcess
            {0x1040, 0x1059, "sub_1040", O::call_target, 8, 0, false},      // the switch and its three cases
            {0x10A0, 0x10AA, "Exported", O::export_, 2, 0, false},          // its tail call is not followed
            {0x10C0, 0x10C6, "j_KERNEL32.dll!CreateFileW", O::call_target, 1, 0, true},
            {0x10E0, 0x10E6, "sub_10E0", O::call_target, 2, 0, false},
            {0x10E1, 0x10E4, "sub_10E1", O::call_target, 2, 0, false},      // inside 0x10e0's first instruction
            {0x1100, 0x1101, "sub_1100", O::call_target, 1, 0, false},      // ends where the call into it starts
            {0x1101, 0x1103, "sub_1101", O::call_target, 2, 0, false},
            {0x1120, 0x1123, "tls_callback_0", O::tls_callback, 1, 0, false},
        });
        QCOMPARE(texts(analysis->references_to(image.create_file_slot)),
                 QStringList({reference(0x1005, image.create_file_slot, ReferenceKind::call),
                              reference(0x10C0, image.create_file_slot, ReferenceKind::jump)}));
        QCOMPARE(texts(analysis->references_to(image.exit_process_slot)),
                 QStringList({reference(0x1029, image.exit_process_slot, ReferenceKind::call)}));
        QCOMPARE(texts(analysis->references_to(0x1040)),
                 QStringList({reference(0x1024, 0x1040, ReferenceKind::call),
                              reference(0x10A5, 0x1040, ReferenceKind::jump)}));
        QCOMPARE(texts(analysis->references_from(0x1049)),
                 QStringList({reference(0x1049, 0x1080, ReferenceKind::read), reference(0x1049, 0x1050, ReferenceKind::jump),
                              reference(0x1049, 0x1056, ReferenceKind::jump), reference(0x1049, 0x1058, ReferenceKind::jump)}));
        QCOMPARE(texts(analysis->references_to(image.string_rva)),
                 QStringList({reference(0x1000, image.string_rva, ReferenceKind::address_taken)}));

        const struct {
            uint32_t rva;
            const char* text;
        } annotations[] = {
            {0x1000, "\"Hello, code\""},
            {0x1005, "KERNEL32.dll!CreateFileW"},
            {0x100B, "j_KERNEL32.dll!CreateFileW"},
            {0x1029, "KERNEL32.dll!ExitProcess"},
            {0x10A5, "sub_1040"},
            {0x1044, ""},
        };
        for (const auto& row : annotations) QCOMPARE(analysis->annotation(row.rva), QString::fromUtf8(row.text));
        QCOMPARE(analysis->name_of(image.string_rva).kind, TargetKind::string);
        QCOMPARE(analysis->name_of(0x10A0).kind, TargetKind::export_);
        QCOMPARE(analysis->name_of(0x2000).kind, TargetKind::string);  // a string at a section start is the string
        QCOMPARE(analysis->name_of(0x1000).text, QStringLiteral("entry_point"));  // a function before a section
        QCOMPARE(analysis->function_containing(0x1052)->start, 0x1040u);
        QCOMPARE(analysis->function_containing(0x1080), nullptr);  // the table is data
        QCOMPARE(analysis->counts_by_origin()[size_t(FunctionOrigin::call_target)], 6u);
    }

    void x64_exception_directory_and_jump_table() {
        const X64Image image = x64_image();
        const auto document = files.load(image.bytes, QStringLiteral("x64.exe"));
        QVERIFY(document);
        const auto analysis = analyse_code(*document);
        using O = FunctionOrigin;
        compare_functions(*analysis, {
            {0x1000, 0x101A, "entry_point", O::entry_point, 5, 3, false},
            // Its end is the exception directory's; the chained part at 0x1080 is its own.
            {0x1040, 0x1070, "sub_1040", O::exception_directory, 13, 0, false},
        });
        QCOMPARE(texts(analysis->references_from(0x1059)),
                 QStringList({reference(0x1059, 0x1070, ReferenceKind::read), reference(0x1059, 0x105B, ReferenceKind::jump),
                              reference(0x1059, 0x1060, ReferenceKind::jump), reference(0x1059, 0x1061, ReferenceKind::jump)}));
        QCOMPARE(analysis->annotation(0x1000), QStringLiteral("\"Hello, code\""));
        QCOMPARE(analysis->annotation(0x1007), QStringLiteral("KERNEL32.dll!CreateFileW"));
        QCOMPARE(texts(analysis->references_to(image.exit_process_slot)),
                 QStringList({reference(0x1014, image.exit_process_slot, ReferenceKind::call)}));
        QCOMPARE(analysis->name_of(0x3000).text, QStringLiteral(".pdata"));
        const Function* part_owner = analysis->function_containing(0x1081);
        QVERIFY(!part_owner);  // outside the function's bounds, though its instructions count for it
    }

    void same_result_for_any_worker_count() {
        // Over a mebibyte of code: on several workers it is decoded linearly
        // ahead of the descent, which must change nothing.
        constexpr uint32_t kFunctions = 70000;
        const auto document = files.load(call_chain_image(kFunctions), QStringLiteral("chain.exe"));
        QVERIFY(document);
        const QString one = everything(*analyse_code(*document, {1}));
        QCOMPARE(analyse_code(*document, {1})->functions().size(), size_t(kFunctions));
        QCOMPARE(analyse_code(*document, {1})->references_to(0x1000 + 16 * 2).size(), size_t(3));  // 2 calls, 1 mov
        for (const unsigned workers : {4u, 15u}) QCOMPARE(everything(*analyse_code(*document, {workers})), one);
        const auto fixture = std::make_unique<PEParser>(QStringLiteral(LUMEN_FIXTURES_DIR "/lumen64.exe"));
        const QString fixture_one = everything(*analyse_code(*fixture, {1}));
        QVERIFY(analyse_code(*fixture, {1})->functions().size() > 10);
        for (const unsigned workers : {4u, 15u}) QCOMPARE(everything(*analyse_code(*fixture, {workers})), fixture_one);

        // Code shared by functions belongs to the first of them, however the
        // workers meet it.
        constexpr uint32_t kShared = 40000;
        const auto shared = files.load(shared_tails_image(kShared), QStringLiteral("shared.exe"));
        QVERIFY(shared);
        const auto shared_one = analyse_code(*shared, {1});
        QCOMPARE(shared_one->functions().size(), size_t(kShared));
        for (const uint32_t i : {0u, 1u, 2u, 3u, kShared - 2, kShared - 1}) {
            const Function* f = shared_one->function_at(0x1000 + 32 * i);
            QVERIFY(f);
            QCOMPARE(f->instructions, i % 2 ? 2u : 6u);
        }
        for (const unsigned workers : {4u, 15u})
            QCOMPARE(everything(*analyse_code(*shared, {workers})), everything(*shared_one));
    }

    void direct_branches_described_from_their_bytes() {
        // At 0x1000: call in, call a thunk of ExitProcess, call out of the
        // image, jmp back past address 0, jmp short, je short back, jne near,
        // ret, int3, call [slot], call [out of the image]; then forms left to
        // the decoder's detail: a call with an operand-size prefix, jmp eax,
        // ret 4, call [slot] with a segment prefix. At 0x1200 the thunk,
        // jmp [slot].
        for (const bool x64 : {false, true}) {
            const uint64_t base = x64 ? 0x140000000ull : 0x400000;
            QByteArray built;
            uint32_t slot = 0;
            for (int pass = 0; pass < 2; ++pass) {
                CodeBytes code(0x1000);
                code.at(0x1000, QByteArray::fromHex("e8") + rel32(0x1005, 0x1100))
                    .at(0x1005, QByteArray::fromHex("e8") + rel32(0x100A, 0x1200))
                    .at(0x100A, QByteArray::fromHex("e8") + le32(0x20000000))
                    .at(0x100F, QByteArray::fromHex("e9") + le32(uint32_t(-int32_t(0x1014 + uint32_t(base) + 0x100))))
                    .at(0x1014, QByteArray::fromHex("eb10"))
                    .at(0x1016, QByteArray::fromHex("74f0"))
                    .at(0x1018, QByteArray::fromHex("0f85") + rel32(0x101E, 0x1100))
                    .at(0x101E, QByteArray::fromHex("c3cc"))
                    .at(0x1020, QByteArray::fromHex("66e80000"))
                    .at(0x1024, QByteArray::fromHex("ff15") + le32(x64 ? slot - 0x102A : uint32_t(base) + slot))
                    .at(0x102A, QByteArray::fromHex("ffe0c20400"))
                    .at(0x102F, QByteArray::fromHex("ff15") + le32(0x30000000))
                    .at(0x1035, QByteArray::fromHex("64ff15") + le32(x64 ? slot - 0x103C : uint32_t(base) + slot))
                    .at(0x1100, QByteArray::fromHex("c3"))
                    .at(0x1200, QByteArray::fromHex("ff25") + le32(x64 ? slot - 0x1206 : uint32_t(base) + slot));
                PEBuilder builder;
                builder.set_pe32_plus(x64).set_image_base(base).set_entry_point(0x1000).add_section(".text", code.bytes());
                builder.add_import("KERNEL32.dll", {{"ExitProcess", {}}});
                slot = builder.layout().import_address_rvas.value(0);
                built = builder.build();
            }
            const auto document = files.load(built, x64 ? QStringLiteral("flows64.exe") : QStringLiteral("flows32.exe"));
            QVERIFY(document);
            const CodeImage image(*document);
            X86Decoder decoder(x64, true);
            QVERIFY(decoder.ok());
            const CodeRegion& region = image.regions().at(0);
            const struct {
                uint32_t rva;
                bool from_bytes;
            } cases[] = {{0x1000, true}, {0x1005, true}, {0x100A, true}, {0x100F, true}, {0x1014, true},
                         {0x1016, true}, {0x1018, true}, {0x101E, true}, {0x101F, true}, {0x1024, true},
                         {0x102F, true}, {0x1200, true}, {0x1020, false}, {0x102A, false}, {0x102C, false},
                         {0x1035, false}};
            QStringList fast_texts, slow_texts;
            for (const auto& row : cases) {
                const uint8_t* bytes = reinterpret_cast<const uint8_t*>(region.bytes.constData()) + (row.rva - region.rva);
                size_t size = size_t(region.end() - row.rva);
                uint64_t address = base + row.rva;
                QVERIFY(decoder.next(bytes, size, address));
                Instruction fast, slow;
                fast.rva = slow.rva = row.rva;
                std::vector<OperandReference> fast_references, slow_references;
                QCOMPARE(describe_direct_flow(decoder.insn(), image, fast, fast_references), row.from_bytes);
                if (!row.from_bytes) continue;
                describe_instruction(decoder.insn(), image, slow, slow_references);
                auto text = [](const Instruction& i, const std::vector<OperandReference>& refs) {
                    QString out = QStringLiteral("%1 len %2 flow %3 target %4:").arg(i.rva, 0, 16).arg(i.length)
                                      .arg(int(i.flow)).arg(i.target, 0, 16);
                    for (const OperandReference& r : refs)
                        out += QStringLiteral(" %1->%2 %3 #%4").arg(r.reference.from, 0, 16).arg(r.reference.to, 0, 16)
                                   .arg(int(r.reference.kind)).arg(r.place);
                    return out;
                };
                fast_texts << text(fast, fast_references);
                slow_texts << text(slow, slow_references);
            }
            QCOMPARE(fast_texts, slow_texts);
            // The cases cover what the forms lead to: in the image, a thunk
            // that never returns, out of the image.
            QVERIFY(fast_texts.at(1).contains(QStringLiteral("flow %1 ").arg(int(Flow::call_stop))));
            QVERIFY(fast_texts.at(2).contains(QStringLiteral("flow %1 ").arg(int(Flow::call_indirect))));
            QVERIFY(fast_texts.at(3).contains(QStringLiteral("flow %1 ").arg(int(Flow::stop))));
            QVERIFY(fast_texts.at(9).contains(QStringLiteral("->%1 ").arg(slot, 0, 16)));
            QVERIFY(fast_texts.at(11).contains(QStringLiteral("flow %1 ").arg(int(Flow::jump_slot))));
        }
    }

    void hostile_code_is_bounded_with_notes() {
        CodeOptions tight;
        tight.max_functions = 100;
        const auto chain = files.load(call_chain_image(3000), QStringLiteral("many.exe"));
        const auto cut = analyse_code(*chain, tight);
        QCOMPARE(cut->functions().size(), size_t(100));
        QVERIFY(cut->notes().join('\n').contains(QStringLiteral("only the first 100")));

        // jmp $ forever; a switch whose compare allows any index, over a
        // table of 5000 entries that all lead to the ret.
        CodeBytes code(0x1000);
        code.at(0x1000, QByteArray::fromHex("e8") + rel32(0x1005, 0x1010))          // call 0x1010
            .at(0x1005, QByteArray::fromHex("ebfe"))                                 // jmp $
            .at(0x1010, QByteArray::fromHex("3dffffff0f"))                           // cmp eax, 0x0fffffff
            .at(0x1015, QByteArray::fromHex("7707"))                                 // ja 0x101e
            .at(0x1017, QByteArray::fromHex("ff2485") + le32(0x400000 + 0x1100))     // jmp [eax*4 + 0x401100]
            .at(0x101E, QByteArray::fromHex("c3"));                                  // ret
        for (uint32_t i = 0; i < 5000; ++i) code.at(0x1100 + 4 * i, le32(0x400000 + 0x101E));
        const QByteArray text = code.bytes();
        PEBuilder builder;
        builder.set_entry_point(0x1000).add_section(".text", text);
        const auto hostile = files.load(builder.build(), QStringLiteral("hostile.exe"));
        const auto analysis = analyse_code(*hostile);
        QVERIFY(analysis->notes().join('\n').contains(QStringLiteral("only the first 4096 are followed")));
        QCOMPARE(analysis->function_at(0x1000)->instructions, 2u);

        // A stop asked for before the work: a partial result that says so.
        StopSource stop;
        stop.request_stop();
        const auto stopped = analyse_code(*chain, {}, stop.token());
        QVERIFY(stopped->notes().join('\n').contains(QStringLiteral("stopped before its end")));
        QVERIFY(stopped->instruction_count() < 3000);
    }

    void non_returning_table_is_sound() {
        const NonReturningTable& table = non_returning_functions();
        QCOMPARE(table.errors, QStringList());
        QVERIFY(table.names.contains(QStringLiteral("ExitProcess")));
        QVERIFY(!table.names.contains(QStringLiteral("TerminateProcess")));
        const NonReturningTable broken = parse_non_returning_table(QStringLiteral("# c\nexit\nexit\ntwo names\n"));
        QCOMPARE(broken.errors.size(), 2);
    }
};

QTEST_MAIN(TestCodeAnalysis)
#include "test_code_analysis.moc"
