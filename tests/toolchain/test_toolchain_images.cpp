// Images built here with the mingw-w64 toolchain, read by pecoff and
// compared with what the toolchain's own objdump prints for them: the COFF
// symbol table (objdump -t), the section names that "/N" resolves to
// (objdump -h), the base relocations and the x64 function table (objdump -p).
// Skipped, with the reason, when the cross compilers are not installed.
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "pecoff/pe_file.h"
#include "tests/support/file_io.h"
#include "tests/support/program_run.h"
#include "tests/toolchain/mingw_toolchains.h"

using lumen::testing::mingw_toolchains;
using lumen::testing::MingwToolchain;
using lumen::testing::ProgramRun;
using lumen::testing::run_program;
using lumen::testing::write_file;
using pecoff::PEFile;

namespace {

// Code with a function of each kind the tables hold: exported, static,
// calling an import, and a global whose address is taken (a relocation).
const char kSource[] = R"(#include <windows.h>
int table_value = 7;
int* table_pointer = &table_value;
__declspec(dllexport) int add(int a, int b) { return a + b + *table_pointer; }
static int helper(int x) { return x * 3; }
int main(void) { Sleep(helper(1)); return add(1, 2); }
)";

std::unique_ptr<PEFile> open(const QString& path) {
    std::string error;
    auto pe = PEFile::open(path.toStdString(), error);
    if (!pe) qWarning("open failed: %s", error.c_str());
    return pe;
}

QString section_name(const pecoff::SectionHeader& s) {
    const auto* begin = reinterpret_cast<const char*>(s.name.data());
    return QString::fromLatin1(begin, int(qstrnlen(begin, 8)));
}

uint64_t image_base(const PEFile& pe) { return pe.optional_header().image_base; }

}  // namespace

class TestToolchainImages : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void symbols_match_objdump_data();
    void symbols_match_objdump();
    void long_section_names_match_objdump_data() { images_data(); }
    void long_section_names_match_objdump();
    void relocations_match_objdump_data() { images_data(); }
    void relocations_match_objdump();
    void function_table_matches_objdump();

private:
    void images_data();
    QString objdump(const QString& toolchain, const QString& option, const QString& image);

    QString skip_;
    QTemporaryDir dir_;
    QMap<QString, QString> objdump_of_;
    QStringList images_;  // "toolchain/kind" names built
};

void TestToolchainImages::initTestCase() {
    QVERIFY(dir_.isValid());
    const QString source = dir_.filePath(QStringLiteral("program.c"));
    QVERIFY(write_file(source, kSource));
    const QList<MingwToolchain> toolchains = mingw_toolchains(skip_);
    for (const MingwToolchain& t : toolchains) {
        objdump_of_.insert(t.name, t.objdump);
        // An executable that keeps its symbols and relocations, and a DLL.
        const QList<std::pair<QString, QStringList>> kinds = {
            {QStringLiteral("exe"), {QStringLiteral("-O1"), QStringLiteral("-Wl,--dynamicbase")}},
            {QStringLiteral("dll"), {QStringLiteral("-O1"), QStringLiteral("-shared")}},
        };
        for (const auto& [kind, flags] : kinds) {
            const QString name = QStringLiteral("%1/%2").arg(t.name, kind);
            const QString out = dir_.filePath(QString(name).replace('/', '-') + '.' + kind);
            const ProgramRun built = run_program(t.gcc, flags + QStringList{QStringLiteral("-o"), out, source});
            QVERIFY2(built.succeeded(), qPrintable(built.output));
            images_.append(name);
        }
    }
}

void TestToolchainImages::images_data() {
    QTest::addColumn<QString>("toolchain");
    QTest::addColumn<QString>("image");
    for (const QString& name : std::as_const(images_)) {
        const QString kind = name.section('/', 1);
        QTest::newRow(qPrintable(name)) << name.section('/', 0, 0)
                                        << dir_.filePath(QString(name).replace('/', '-') + '.' + kind);
    }
}

QString TestToolchainImages::objdump(const QString& toolchain, const QString& option, const QString& image) {
    const ProgramRun r = run_program(objdump_of_.value(toolchain), {option, image});
    if (r.code != 0) qWarning("objdump %s failed: %s", qPrintable(option), qPrintable(r.output));
    return r.output;
}

void TestToolchainImages::symbols_match_objdump_data() { images_data(); }

// Every primary record of objdump -t: its index (auxiliary records
// counted), section number, type, storage class, auxiliary count, value and
// name. For a .file record objdump prints the file name from the auxiliary
// record in place of ".file", so only its other fields are compared.
void TestToolchainImages::symbols_match_objdump() {
    if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
    QFETCH(QString, toolchain);
    QFETCH(QString, image);
    auto pe = open(image);
    QVERIFY(pe);
    const pecoff::SymbolTableResult table = pe->read_symbol_table();
    QVERIFY(table.present);

    static const QRegularExpression line(QStringLiteral(
        R"(^\[\s*(\d+)\]\(sec\s+(-?\d+)\)\(fl 0x[0-9a-f]+\)\(ty\s+([0-9a-f]+)\)\(scl\s+(\d+)\) \(nx (\d+)\) 0x([0-9a-f]+) (.*)$)"));
    QStringList expected;
    for (const QString& text : objdump(toolchain, QStringLiteral("-t"), image).split('\n')) {
        const auto m = line.match(text);
        if (!m.hasMatch()) continue;
        const bool file_record = m.captured(4) == QLatin1String("103");
        expected.append(QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                            .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4), m.captured(5))
                            .arg(m.captured(6).toULongLong(nullptr, 16), 0, 16)
                            .arg(file_record ? QStringLiteral(".file") : m.captured(7)));
    }
    QVERIFY2(expected.size() > 50, "objdump printed too few symbols to compare");

    QStringList ours;
    for (const pecoff::CoffSymbol& s : table.symbols) {
        ours.append(QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                        .arg(s.index)
                        .arg(s.section_number)
                        .arg(s.type, 0, 16)
                        .arg(s.storage_class)
                        .arg(s.aux_count)
                        .arg(s.value, 0, 16)
                        .arg(QString::fromStdString(s.name)));
    }
    QCOMPARE(ours, expected);  // names the first record that differs
    QVERIFY(table.notes.empty());
}

// objdump -h prints every section by the name the string table gives a
// "/N" header name; the symbol table reader resolves the same.
void TestToolchainImages::long_section_names_match_objdump() {
    if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
    QFETCH(QString, toolchain);
    QFETCH(QString, image);
    auto pe = open(image);
    QVERIFY(pe);
    const pecoff::SymbolTableResult table = pe->read_symbol_table();
    QCOMPARE(table.section_long_names.size(), pe->sections().size());

    static const QRegularExpression line(QStringLiteral(R"(^\s*(\d+)\s+(\S+)\s+[0-9a-f]{8}\s)"));
    QStringList expected;
    for (const QString& text : objdump(toolchain, QStringLiteral("-h"), image).split('\n')) {
        const auto m = line.match(text);
        if (m.hasMatch()) expected.append(m.captured(2));
    }
    QStringList ours;
    qsizetype resolved = 0;
    for (size_t i = 0; i < pe->sections().size(); ++i) {
        const auto& long_name = table.section_long_names[i];
        if (long_name) ++resolved;
        ours.append(long_name ? QString::fromStdString(*long_name) : section_name(pe->sections()[i]));
    }
    QCOMPARE(ours, expected);
    QVERIFY2(resolved > 0, "the image has no \"/N\" section name to resolve");
}

// Every block (page, size, entry count) and every entry (offset, type) of
// the base relocations, as objdump -p prints them.
void TestToolchainImages::relocations_match_objdump() {
    if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
    QFETCH(QString, toolchain);
    QFETCH(QString, image);
    auto pe = open(image);
    QVERIFY(pe);
    const pecoff::RelocationsResult relocations = pe->read_relocations();
    QVERIFY(relocations.present);

    static const QRegularExpression block(
        QStringLiteral(R"(^Virtual Address: ([0-9a-f]+) Chunk size (\d+) .*Number of fixups (\d+))"));
    static const QRegularExpression entry(QStringLiteral(R"(^\s*reloc\s+\d+ offset\s+([0-9a-f]+) \[([0-9a-f]+)\] (\S+))"));
    static const QMap<QString, int> kTypes = {{"ABSOLUTE", 0}, {"HIGH", 1},    {"LOW", 2},
                                              {"HIGHLOW", 3},  {"HIGHADJ", 4}, {"DIR64", 10}};
    QStringList expected;
    for (const QString& text : objdump(toolchain, QStringLiteral("-p"), image).split('\n')) {
        if (const auto m = block.match(text); m.hasMatch()) {
            expected.append(QStringLiteral("block %1 %2 %3")
                                .arg(m.captured(1).toUInt(nullptr, 16), 0, 16)
                                .arg(m.captured(2), m.captured(3)));
        } else if (const auto e = entry.match(text); e.hasMatch()) {
            QVERIFY2(kTypes.contains(e.captured(3)), qPrintable(text));
            expected.append(QStringLiteral("entry %1 %2")
                                .arg(e.captured(2).toUInt(nullptr, 16), 0, 16)
                                .arg(kTypes.value(e.captured(3))));
        }
    }
    QVERIFY2(expected.size() > 2, "objdump printed no relocations");

    QStringList ours;
    for (const pecoff::RelocationBlock& b : relocations.blocks) {
        ours.append(QStringLiteral("block %1 %2 %3").arg(b.page_rva, 0, 16).arg(b.block_size).arg(b.entry_count));
        for (uint32_t i = 0; i < b.entry_count; ++i) {
            const pecoff::RelocationEntry& e = relocations.entries.at(b.first_entry + i);
            ours.append(QStringLiteral("entry %1 %2").arg(e.rva, 0, 16).arg(e.type()));
        }
    }
    QCOMPARE(ours, expected);  // names the first record that differs
    QCOMPARE(relocations.outside_image, uint64_t(0));
}

// The x64 images' RUNTIME_FUNCTION entries: begin, end and unwind info, as
// the VAs objdump -p prints.
void TestToolchainImages::function_table_matches_objdump() {
    if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
    for (const QString& name : std::as_const(images_)) {
        if (!name.startsWith(QLatin1String("x86_64/"))) continue;
        const QString image = dir_.filePath(QString(name).replace('/', '-') + '.' + name.section('/', 1));
        auto pe = open(image);
        QVERIFY(pe);
        const pecoff::ExceptionDirectoryResult exceptions = pe->read_exception_directory();
        QCOMPARE(exceptions.form, pecoff::ExceptionDirectoryResult::Form::x64);

        static const QRegularExpression line(
            QStringLiteral(R"(^\s*[0-9a-f]+:\s+([0-9a-f]{16}) ([0-9a-f]{16}) ([0-9a-f]{16})\s*$)"));
        QStringList expected;
        for (const QString& text : objdump(QStringLiteral("x86_64"), QStringLiteral("-p"), image).split('\n')) {
            if (const auto m = line.match(text); m.hasMatch()) {
                expected.append(QStringLiteral("%1 %2 %3")
                                    .arg(m.captured(1).toULongLong(nullptr, 16) - image_base(*pe), 0, 16)
                                    .arg(m.captured(2).toULongLong(nullptr, 16) - image_base(*pe), 0, 16)
                                    .arg(m.captured(3).toULongLong(nullptr, 16) - image_base(*pe), 0, 16));
            }
        }
        QVERIFY2(expected.size() > 5, qPrintable(name));
        QStringList ours;
        for (const pecoff::X64ExceptionEntry& e : exceptions.x64) {
            ours.append(QStringLiteral("%1 %2 %3")
                            .arg(e.function.begin_address, 0, 16)
                            .arg(e.function.end_address, 0, 16)
                            .arg(e.function.unwind_info_address, 0, 16));
        }
        QCOMPARE(ours, expected);
    }
}

QTEST_GUILESS_MAIN(TestToolchainImages)
#include "test_toolchain_images.moc"
