// The chunked, threaded sweep against a plain sequential Capstone loop written
// here: addresses, line texts and where the listing stops must agree for every
// chunk size, including chunks smaller than one instruction and borders that
// fall inside instructions and inside undecodable bytes.
#include <QRandomGenerator>
#include <QtTest>

#include <capstone/capstone.h>

#include "core/concurrency/worker_count.h"
#include "engines/disassembly_listing.h"
#include "engines/linear_sweep.h"
#include "model/pe_parser.h"

using lumen::DisassemblyListing;
using lumen::SweepOptions;

namespace {

constexpr uint64_t BASE = 0x401000;

// "ff /7" does not exist: Capstone decodes neither "ff ff" nor what a cut
// instruction leaves.
const QByteArray UNDECODABLE("\xFF\xFF", 2);

struct Reference {
    QList<uint64_t> addresses;
    QStringList lines;
    size_t end = 0;  // offset where decoding stopped
};

Reference sequential(const QByteArray& data, bool x64) {
    Reference out;
    csh handle = 0;
    if (cs_open(CS_ARCH_X86, x64 ? CS_MODE_64 : CS_MODE_32, &handle) != CS_ERR_OK) return out;
    cs_insn* insn = cs_malloc(handle);
    const auto* code = reinterpret_cast<const uint8_t*>(data.constData());
    size_t size = size_t(data.size());
    uint64_t address = BASE;
    while (cs_disasm_iter(handle, &code, &size, &address, insn)) {
        out.addresses.append(insn->address);
        out.lines.append(DisassemblyListing::line_text(insn->address, insn->mnemonic, insn->op_str));
    }
    out.end = size_t(data.size()) - size;
    cs_free(insn, 1);
    cs_close(&handle);
    return out;
}

QByteArray fixture_text(const QString& file) {
    lumen::PEParser parser(QStringLiteral(LUMEN_FIXTURES_DIR "/") + file);
    for (const lumen::SectionEntry& section : parser.sections()) {
        if (section.name == QStringLiteral(".text")) return section.data;
    }
    return QByteArray();
}

QByteArray random_bytes(int size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char& byte : bytes) byte = char(random.bounded(256));
    return bytes;
}

// Random bytes mended along the sequential sweep: where an instruction does
// not decode, its first byte is drawn again, so the sweep runs to the end while
// chunks that start elsewhere meet undecodable bytes.
QByteArray decodable_random_bytes(int size, quint32 seed, bool x64) {
    QRandomGenerator random(seed);
    QByteArray bytes = random_bytes(size, seed);
    csh handle = 0;
    if (cs_open(CS_ARCH_X86, x64 ? CS_MODE_64 : CS_MODE_32, &handle) != CS_ERR_OK) return QByteArray();
    cs_insn* insn = cs_malloc(handle);
    size_t at = 0;
    for (int tries = 0; at < size_t(size);) {
        const auto* code = reinterpret_cast<const uint8_t*>(bytes.constData()) + at;
        size_t remaining = size_t(size) - at;
        uint64_t address = BASE + at;
        if (cs_disasm_iter(handle, &code, &remaining, &address, insn)) {
            at = size_t(size) - remaining;
            tries = 0;
        } else {
            bytes[int(at)] = ++tries < 64 ? char(random.bounded(256)) : '\x90';
        }
    }
    cs_free(insn, 1);
    cs_close(&handle);
    return bytes;
}

// Whole instructions (at least `size` bytes) of 1 to 14 bytes with random immediates and displacements, so
// chunks start inside instructions at every kind of position.
QByteArray random_instructions(int size, quint32 seed) {
    const QList<QByteArray> forms = {
        QByteArray("\x90", 1),                                          // nop
        QByteArray("\x55", 1),                                          // push ebp
        QByteArray("\x89\xE5", 2),                                      // mov ebp, esp
        QByteArray("\x74", 1),                                          // je rel8
        QByteArray("\x83\xC0", 2),                                      // add eax, imm8
        QByteArray("\xE8", 1),                                          // call rel32
        QByteArray("\xC7\x45\xF4", 3),                                  // mov dword ptr [ebp - 0xc], imm32
        QByteArray("\x66\x2E\x0F\x1F\x84\x00", 6),                      // nop word ptr cs:[eax + eax + disp32]
        QByteArray("\x3E\x64\xF0\x81\x84\x98", 6),                  // lock add fs:[eax + ebx*4 + disp32], imm32
    };
    const QList<int> tails = {0, 0, 0, 1, 1, 4, 4, 4, 8};
    QRandomGenerator random(seed);
    QByteArray bytes;
    while (bytes.size() < size) {
        const int form = int(random.bounded(forms.size()));
        bytes += forms[form];
        for (int i = 0; i < tails[form]; ++i) bytes += char(random.bounded(256));
    }
    return bytes;
}

// A jump table and strings between two runs of code, as compilers lay them out.
QByteArray code_with_data(const QByteArray& code, const QByteArray& more_code) {
    QByteArray table;
    for (uint32_t i = 0; i < 24; ++i) {
        const uint32_t target = 0x401000 + i * 0x37;
        table.append(reinterpret_cast<const char*>(&target), 4);
    }
    const QByteArray strings("Usage: %s [options] file\0kernel32.dll\0\0\0\x01\x02\x03", 44);
    return code + table + strings + QByteArray(13, '\xCC') + more_code;
}

QList<int> small_chunks() { return {1, 2, 3, 4, 5, 7, 11, 16, 64, 333, 4096}; }

}  // namespace

class TestLinearSweep : public QObject {
    Q_OBJECT

private slots:
    void same_listing_as_sequential_data();
    void same_listing_as_sequential();
};

void TestLinearSweep::same_listing_as_sequential_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("x64");
    QTest::addColumn<QList<int>>("chunks");
    QTest::addColumn<bool>("stops");        // the sequential pass ends before the data does
    QTest::addColumn<bool>("out_of_step");  // some chunk border needs decoding again

    const QByteArray text32 = fixture_text(QStringLiteral("lumen32.exe"));
    const QByteArray text64 = fixture_text(QStringLiteral("lumen64.exe"));
    QVERIFY(text32.size() > 4096 && text64.size() > 4096);
    // Both end in front of the constructor lists' -1 terminators.
    QTest::newRow("fixture .text, 32-bit") << text32 << false << small_chunks() << true << true;
    QTest::newRow("fixture .text, 64-bit") << text64 << true << small_chunks() << true << true;
    QTest::newRow("fixture code with embedded data, 32-bit")
        << code_with_data(text32.left(3000), text32.mid(3000)) << false << small_chunks() << true << true;
    QTest::newRow("fixture code with embedded data, 64-bit")
        << code_with_data(text64.left(3000), text64.mid(3000)) << true << small_chunks() << true << true;
    QTest::newRow("instructions with embedded data")
        << code_with_data(random_instructions(3000, 3), random_instructions(3000, 4)) << false << small_chunks()
        << false << true;
    QTest::newRow("random instructions") << random_instructions(20000, 7) << false << small_chunks() << false
                                         << true;
    QTest::newRow("random bytes, 32-bit") << random_bytes(16384, 1) << false << small_chunks() << true << true;
    QTest::newRow("random bytes, 64-bit") << random_bytes(16384, 2) << true << small_chunks() << true << true;
    QTest::newRow("random bytes that decode, 32-bit")
        << decodable_random_bytes(20000, 3, false) << false << small_chunks() << false << true;
    QTest::newRow("random bytes that decode, 64-bit")
        << decodable_random_bytes(20000, 4, true) << true << small_chunks() << false << true;
    // The sweep stops at undecodable bytes; chunks of every small size put a
    // border before, inside and after them, and in the cut instruction at the end.
    const QByteArray code = random_instructions(600, 11);
    QCOMPARE(sequential(code, false).end, size_t(code.size()));
    QTest::newRow("undecodable bytes inside") << code + UNDECODABLE + code << false << small_chunks() << true
                                              << true;
    QTest::newRow("undecodable bytes first") << UNDECODABLE + code << false << small_chunks() << true << false;
    // Workers busy with the chunks behind give up once the first chunk ends the sweep.
    QTest::newRow("undecodable bytes before 2 MiB of code")
        << UNDECODABLE + random_instructions(2 << 20, 6) << false << QList<int>({256 << 10, 0}) << true << false;
    QTest::newRow("cut instruction at the end") << code + QByteArray("\xE8\x00\x10", 3) << false
                                                << small_chunks() << true << true;
    // "jmp $-0x13" twice over: a chunk that starts on the other byte never falls into step.
    QTest::newRow("never in step") << QByteArray(4000, '\xEB') << false << small_chunks() << false << true;
    QTest::newRow("one byte") << QByteArray(1, '\xC3') << false << small_chunks() << false << false;
    QTest::newRow("empty") << QByteArray() << false << small_chunks() << false << false;
    // Large enough for the default options to use every core, if there are several.
    QTest::newRow("2 MiB, default chunks") << random_instructions(2 << 20, 5) << false << QList<int>({0}) << false
                                           << (lumen::usable_cores() > 1);
}

void TestLinearSweep::same_listing_as_sequential() {
    QFETCH(QByteArray, data);
    QFETCH(bool, x64);
    QFETCH(QList<int>, chunks);
    QFETCH(bool, stops);
    QFETCH(bool, out_of_step);
    const Reference reference = sequential(data, x64);
    QCOMPARE(reference.end < size_t(data.size()), stops);
    size_t redecoded = 0;
    for (const int chunk : chunks) {
        const SweepOptions options =
            chunk == 0 ? SweepOptions() : SweepOptions{size_t(chunk), 4};
        const QByteArray name = "chunks of " + QByteArray::number(chunk) + " bytes";
        DisassemblyListing listing;
        listing.decode(data, BASE, x64, options);
        QVERIFY2(listing.size() == int(reference.addresses.size()), name.constData());
        for (int i = 0; i < listing.size(); ++i) {
            if (listing.address(i) != reference.addresses[i]) {
                QFAIL(qPrintable(name + ": address " + QByteArray::number(i) + " differs"));
            }
        }
        QVERIFY2(listing.lines(0, listing.size()) == reference.lines, name.constData());

        const auto* code = reinterpret_cast<const uint8_t*>(data.constData());
        redecoded += lumen::linear_sweep(code, size_t(data.size()), BASE, x64, options).redecoded;
    }
    QCOMPARE(redecoded > 0, out_of_step);
}

QTEST_GUILESS_MAIN(TestLinearSweep)
#include "test_linear_sweep.moc"
