// The code analysis on real images: the fixtures and programs built here
// with mingw-w64 (which keep their COFF symbols). Every exception directory
// function and every COFF function symbol is a function found; every call or
// jump through an import slot that objdump -d shows is annotated with the
// import's name as the imports tab gives it, and the references the
// analysis counts for each slot are those instructions. Skipped, with the
// reason, when the cross toolchains are not installed.
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "code/code_analysis.h"
#include "model/pe_parser.h"
#include "tests/support/file_io.h"
#include "tests/support/program_run.h"
#include "tests/toolchain/mingw_toolchains.h"

using namespace lumen;
using lumen::testing::mingw_toolchains;
using lumen::testing::MingwToolchain;
using lumen::testing::ProgramRun;
using lumen::testing::run_program;
using lumen::testing::write_file;

namespace {

// A switch that compiles to a jump table, a function called through a
// pointer, static and exported functions, and calls to imports.
const char kSource[] = R"(#include <windows.h>
#include <stdio.h>
static int pick(int k) {
    switch (k) {
    case 0: return 11; case 1: return 23; case 2: return 37; case 3: return 41;
    case 4: return 53; case 5: return 67; case 6: return 79; default: return -1;
    }
}
static int twice(int x) { return 2 * x; }
int (*volatile indirect)(int) = twice;
__declspec(dllexport) int exported(int a) { return pick(a) + indirect(a); }
int main(int argc, char** argv) {
    (void)argv;
    HANDLE h = CreateFileA("nothing.txt", GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    Sleep(exported(argc));
    printf("%d\n", GetTickCount() > 0);
    return 0;
}
)";

}  // namespace

class TestToolchainCode : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        const QString source = dir_.filePath(QStringLiteral("program.c"));
        QVERIFY(write_file(source, kSource));
        const QList<MingwToolchain> toolchains = mingw_toolchains(skip_);
        if (toolchains.isEmpty()) return;
        for (const MingwToolchain& t : toolchains) {
            objdump_of_.insert(t.name, t.objdump);
            for (const char* level : {"-O2", "-O0"}) {
                const QString out = dir_.filePath(QStringLiteral("%1%2.exe").arg(t.name, QLatin1String(level)));
                const ProgramRun built = run_program(t.gcc, {QString::fromLatin1(level), QStringLiteral("-o"), out, source});
                QVERIFY2(built.succeeded(), qPrintable(built.output));
                images_.append({t.name, out});
            }
        }
        for (const char* fixture : {"lumen64.exe", "lumen_debug.exe", "lumen32.exe", "lumen_exports.dll"}) {
            const QString path = QStringLiteral(LUMEN_FIXTURES_DIR "/") + QString::fromLatin1(fixture);
            images_.append({PEParser(path).pe().optional_header().is_pe32_plus() ? QStringLiteral("x86_64")
                                                                                   : QStringLiteral("i686"),
                            path});
        }
    }

    void images_data() {
        QTest::addColumn<QString>("toolchain");
        QTest::addColumn<QString>("image");
        for (const auto& [toolchain, image] : std::as_const(images_))
            QTest::newRow(qPrintable(QFileInfo(image).fileName())) << toolchain << image;
    }

    void structural_starts_are_functions_data() { images_data(); }
    void structural_starts_are_functions() {
        if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
        QFETCH(QString, image);
        const PEParser document(image);
        const auto analysis = code::analyse_code(document);
        QStringList missing;
        qsizetype checked = 0;
        for (const pecoff::X64ExceptionEntry& entry : document.data_directories().exceptions().x64) {
            if (entry.unwind && entry.unwind->chained) continue;  // a part of its parent
            ++checked;
            if (!analysis->function_at(entry.function.begin_address))
                missing << QStringLiteral("exception entry %1").arg(entry.function.begin_address, 0, 16);
        }
        const auto& sections = document.pe().sections();
        for (const pecoff::CoffSymbol& symbol : document.data_directories().symbols->symbols) {
            if ((symbol.type & 0x30) != 0x20 || symbol.section_number < 1 ||
                size_t(symbol.section_number) > sections.size())
                continue;
            ++checked;
            const uint32_t rva = sections[size_t(symbol.section_number) - 1].virtual_address + symbol.value;
            if (!analysis->function_at(rva))
                missing << QStringLiteral("symbol %1 at %2").arg(QString::fromStdString(symbol.name)).arg(rva, 0, 16);
        }
        QCOMPARE(missing, QStringList());
        if (!image.startsWith(QStringLiteral(LUMEN_FIXTURES_DIR)) || document.pe().optional_header().is_pe32_plus())
            QVERIFY2(checked > 5, "the image has too few exception entries or function symbols to check");
    }

    // objdump -d's `call *` and `jmp *` through each slot against the
    // references to it and the annotations of those instructions: on the
    // images whose functions their exception directory or their symbols
    // give (the 32-bit fixtures are stripped, and code only a pointer
    // computed at run time leads to stays unknown there).
    void import_calls_match_objdump_data() {
        QTest::addColumn<QString>("toolchain");
        QTest::addColumn<QString>("image");
        for (const auto& [toolchain, image] : std::as_const(images_))
            if (toolchain == QLatin1String("x86_64") || !image.startsWith(QStringLiteral(LUMEN_FIXTURES_DIR)))
                QTest::newRow(qPrintable(QFileInfo(image).fileName())) << toolchain << image;
    }
    void import_calls_match_objdump() {
        if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
        QFETCH(QString, toolchain);
        QFETCH(QString, image);
        const PEParser document(image);
        const auto analysis = code::analyse_code(document);
        const uint64_t base = document.pe().optional_header().image_base;
        QMap<uint64_t, QString> slot_names;  // by VA
        for (const ImportEntry& entry : document.imports())
            if (entry.address) slot_names.insert(*entry.address, entry.dll + QLatin1Char('!') + entry.function);

        // "140001258:  ff 15 aa 6f 00 00   call   *0x6faa(%rip)   # 0x140008208", or "call *0x407150".
        static const QRegularExpression line(QStringLiteral(
            R"(^\s*([0-9a-f]+):\s+(?:[0-9a-f]{2} )+\s*(?:rex\.W\s+)?(call|jmp)\s+\*(?:0x[0-9a-f]+\(%rip\)\s+# (?:0x)?([0-9a-f]+)|0x([0-9a-f]+))\s*(?:<.*>)?$)"));
        const ProgramRun dump = run_program(objdump_of_.value(toolchain), {QStringLiteral("-d"), image});
        QVERIFY2(dump.succeeded(), qPrintable(dump.output));
        QStringList expected, ours;
        QMap<uint64_t, qsizetype> sites;
        for (const QString& text : dump.output.split('\n')) {
            const auto m = line.match(text);
            if (!m.hasMatch()) continue;
            const uint64_t slot = (m.captured(3).isEmpty() ? m.captured(4) : m.captured(3)).toULongLong(nullptr, 16);
            if (!slot_names.contains(slot)) continue;
            const uint64_t at = m.captured(1).toULongLong(nullptr, 16) - base;
            expected << QStringLiteral("%1 %2 %3").arg(at, 0, 16).arg(m.captured(2), slot_names.value(slot));
            ++sites[slot];
        }
        QVERIFY2(!expected.isEmpty(), "objdump shows no call through an import slot");
        for (auto it = slot_names.cbegin(); it != slot_names.cend(); ++it) {
            for (const code::Reference& r : analysis->references_to(uint32_t(it.key() - base))) {
                if (r.kind != code::ReferenceKind::call && r.kind != code::ReferenceKind::jump) continue;
                const QString annotation = analysis->annotation(r.from);
                ours << QStringLiteral("%1 %2 %3")
                            .arg(r.from, 0, 16)
                            .arg(r.kind == code::ReferenceKind::call ? "call" : "jmp")
                            .arg(annotation == it.value() ? it.value() : QStringLiteral("annotated \"%1\"").arg(annotation));
            }
        }
        // What one side has and the other lacks, so a failure names them.
        QStringList only_objdump, only_ours;
        for (const QString& site : std::as_const(expected))
            if (!ours.contains(site)) only_objdump << site;
        for (const QString& site : std::as_const(ours))
            if (!expected.contains(site)) only_ours << site;
        QVERIFY2(only_objdump.isEmpty(), qPrintable("not found: " + only_objdump.join(", ")));
        QVERIFY2(only_ours.isEmpty(), qPrintable("not in objdump: " + only_ours.join(", ")));
    }

private:
    QString skip_;
    QTemporaryDir dir_;
    QMap<QString, QString> objdump_of_;
    QList<std::pair<QString, QString>> images_;  // toolchain, path
};

QTEST_GUILESS_MAIN(TestToolchainCode)
#include "test_toolchain_code.moc"
