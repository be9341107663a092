// Loads a corpus of malformed files through the whole document load: the
// real fixtures cut at a spread of offsets and with bits flipped in their
// headers and directories, hand-made hostile images, and the inputs that once
// broke a fuzz target (tests/malformed/regressions). Every load must either
// succeed or fail with "Failed to parse PE file: ...", in bounded time and
// holding a bounded amount of memory; lumen-report reports the same corpus.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <malloc.h>

#include "core/constants.h"
#include "model/pe_parser.h"
#include "pecoff/pe_file.h"
#include "tests/support/file_io.h"
#include "tests/support/pe_builder.h"

using lumen::PEParseError;
using lumen::PEParser;
using lumen::testing::BuilderSection;
using lumen::testing::PEBuilder;

namespace {

using lumen::testing::read_file;

// Writes little-endian, so 0x80000000 becomes 00 00 00 80. A position that does not leave room for
// four bytes is ignored, and so is the -1 of a failed search; the image then stays as it was.
void put32(QByteArray& b, qsizetype at, uint32_t v) {
    if (at < 0 || at + 4 > b.size()) return;
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

void put16(QByteArray& b, qsizetype at, uint16_t v) {
    if (at < 0 || at + 2 > b.size()) return;
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}

// Heap bytes in use, from the allocator's own accounting.
size_t heap_in_use() {
    // Large blocks come from mmap and are counted in hblkhd, not in uordblks, so both are needed
    // to see the buffer of a big file. The fields are size_t and do not wrap at 2 GB.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// File ranges worth corrupting: the headers, the section table and the first
// bytes of every directory the reader walks.
QList<QPair<qsizetype, qsizetype>> interesting_ranges(const QString& path) {
    QList<QPair<qsizetype, qsizetype>> ranges;
    std::string error;
    auto pe = pecoff::PEFile::open(path.toStdString(), error);
    // A file that cannot be opened gives no ranges, and corpus() then makes no flipped variants of
    // it.
    if (!pe) return ranges;
    // The section table follows the 4-byte signature, the 20-byte COFF header and the optional
    // header. With e_lfanew 0x80 and an optional header of 0xE0 bytes it starts at 0x80 + 0x18 +
    // 0xE0 = 0x178; four headers of 40 bytes then make the range 0 to 0x218.
    const qsizetype table = pe->dos_header().e_lfanew + 24 + pe->coff_header().size_of_optional_header;
    ranges.append({0, table + 40 * pe->coff_header().number_of_sections});
    for (unsigned index : {pecoff::DIR_EXPORT, pecoff::DIR_IMPORT, pecoff::DIR_RESOURCE}) {
        const auto dir = pe->data_directory(index);
        if (!dir || !dir->virtual_address) continue;
        // The length is held between 64 and 512 bytes: a directory of 20 bytes gives 64, one of
        // 5000 gives 512. This keeps the flips close to the structures at its start. A directory
        // whose RVA maps to no file offset is left out.
        if (const auto offset = pe->rva_to_offset(dir->virtual_address))
            ranges.append({qsizetype(*offset), qMin<qsizetype>(qMax<uint32_t>(dir->size, 64), 512)});
    }
    // The certificate table is the exception among the directories: its address is a file offset
    // already, so it must not go through rva_to_offset().
    if (const auto dir = pe->data_directory(pecoff::DIR_SECURITY); dir && dir->virtual_address)
        ranges.append({qsizetype(dir->virtual_address), 64});
    return ranges;
}

// The name tells how the bytes were made and is what a failure message prints, so a failing case
// can be built again.
struct Case {
    QString name;
    QByteArray bytes;
};

}  // namespace

// Both tests take the same list from corpus(): one loads each case in this process and measures
// it, the other hands all of them to lumen-report. temp_ holds the files of both and is removed
// with the object.
class TestMalformed : public QObject {
    Q_OBJECT

    QTemporaryDir temp_;

    // These well-formed files have two uses: corpus() cuts and mutates them, and
    // corpus_loads_cleanly times them as its reference.
    static QStringList fixtures() {
        const QString dir = QStringLiteral(LUMEN_FIXTURES_DIR);
        return {dir + "/lumen32.exe", dir + "/lumen64.exe", dir + "/lumen_exports.dll",
                dir + "/signed/lumen32_signed.exe"};
    }

    static QList<Case> hand_made() {
        QList<Case> cases;
        // The builder gets every structure that the changes below touch: imports by name and by
        // ordinal, a plain and a forwarded export, resources with numbers and with names, and a
        // certificate. Their offsets are optional in the layout and are dereferenced without a
        // check, so removing one here breaks the cases that use it.
        auto base = [] {
            PEBuilder b;
            b.add_section(".text", QByteArray(256, '\x90'));
            b.add_import("KERNEL32.dll", {{"ExitProcess", {}}, {"", 7}});
            b.add_export({"exported", 0x1000, {}}).add_export({"", 0x1004, "NTDLL.RtlFoo"});
            b.add_resource({uint32_t(3), uint32_t(1), 1033, QByteArray(40, 'i')});
            b.add_resource({QString("NAMED"), QString("ITEM"), 0, "named"});
            b.set_certificate_table(PEBuilder::win_certificate(QByteArray(32, 's')));
            return b;
        };
        const PEBuilder b = base();
        const QByteArray good = b.build();
        const auto l = b.layout();
        // Each change starts from a fresh copy of the good image, so a case holds one defect and
        // the order of the calls does not matter.
        auto add = [&](const char* name, auto change) {
            QByteArray bytes = good;
            change(bytes);
            cases.append({name, bytes});
        };
        add("import descriptors without a terminator", [&](QByteArray& x) {
            // The terminator and everything after the first descriptor up to the
            // end of .idata becomes copies of the first descriptor.
            const QByteArray first = x.mid(*l.import_directory_offset, 20);
            // Descriptors are 20 bytes long, and the loop writes copies at +20 to +180, nine of
            // them. With the original that makes ten equal descriptors in a row and no zero one
            // between them.
            for (qsizetype at = *l.import_directory_offset + 20; at + 20 <= *l.import_directory_offset + 200; at += 20)
                x.replace(at, 20, first);
        });
        add("export directory with 0xFFFFFFFF functions", [&](QByteArray& x) {
            // Offsets 20 and 24 of an export directory are its counts of functions and names. Four
            // bytes per entry would come to 0xFFFFFFFC in 32-bit arithmetic, so the counts have to
            // be checked against the file before use.
            put32(x, *l.export_directory_offset + 20, 0xFFFFFFFF);
            put32(x, *l.export_directory_offset + 24, 0xFFFFFFFF);
        });
        // The first entry follows the 16-byte directory header, and its second field is the
        // target. The top bit marks a subdirectory and the other bits are its offset from the
        // root, here 0, so following it leads back to the root without end.
        add("resource directory pointing back at itself",
            [&](QByteArray& x) { put32(x, *l.resource_directory_offset + 16 + 4, 0x80000000u); });
        add("resource language level pointing at the root", [&](QByteArray& x) {
            // The language entry is the one whose target is the first data entry.
            const uint32_t target = l.resource_data_entry_offsets[0] - *l.resource_directory_offset;
            QByteArray field(4, '\0');
            put32(field, 0, target);
            // The layout gives the data entries but not the language entries, so the entry is
            // found by the value it must hold. The replacement turns a leaf into a subdirectory at
            // offset 0, which makes the loop start at the third level.
            put32(x, x.indexOf(field, *l.resource_directory_offset), 0x80000000u);
        });
        // Offset 20 of a section header is the file position of its data and offset 16 its size in
        // the file. This case and the next break one of them each in the first section.
        add("section raw data beyond the end of the file",
            [&](QByteArray& x) { put32(x, l.section_table_offset + 20, 0x7FFFFF00); });
        add("section raw size beyond the end of the file",
            [&](QByteArray& x) { put32(x, l.section_table_offset + 16, 0xFFFFFFFF); });
        // A walk that steps by dwLength would stay on the same certificate for ever.
        add("certificate dwLength 0", [&](QByteArray& x) { put32(x, *l.certificate_offset, 0); });
        // Added to a 32-bit offset this length wraps: 0x600 + 0xFFFFFFF0 gives 0x5F0, which looks
        // like a valid end before the start.
        add("certificate dwLength past the end", [&](QByteArray& x) { put32(x, *l.certificate_offset, 0xFFFFFFF0); });
        // Directory entries take 8 bytes, so 32 is entry 4, the certificate table. Its address is
        // a file offset.
        add("certificate offset past the end",
            [&](QByteArray& x) { put32(x, l.data_directories_offset + 32, 0xFFFFFFF0); });
        add("e_lfanew past the end", [&](QByteArray& x) { put32(x, 0x3C, 0xFFFFFFF0); });
        // The section count follows the 2-byte machine field. At 40 bytes each, 65535 headers
        // would take 2,621,400 bytes.
        add("NumberOfSections 65535", [&](QByteArray& x) { put16(x, l.coff_offset + 2, 0xFFFF); });
        add("NumberOfRvaAndSizes 0xFFFFFFFF",
            [&](QByteArray& x) { put32(x, l.data_directories_offset - 4, 0xFFFFFFFF); });
        add("resource data of 4 GB", [&](QByteArray& x) { put32(x, l.resource_data_entry_offsets[0] + 4, 0xFFFFFFFF); });
        add("import name RVAs pointing everywhere", [&](QByteArray& x) {
            // Offset 12 is the RVA of the DLL's name. The lookup entry has its top bit clear, so
            // it still counts as an import by name and its RVA has to be followed.
            put32(x, *l.import_directory_offset + 12, 0xFFFFFFFF);
            put32(x, l.import_lookup_offsets[0], 0x7FFFFFFF);
        });
        // 0xC3 opens a two-byte UTF-8 sequence, but the "e" of ".text" comes next and cannot
        // continue it.
        add("invalid UTF-8 in a section name", [&](QByteArray& x) { x[l.section_table_offset + 1] = char(0xC3); });

        PEBuilder overlapping;
        for (int i = 0; i < 40; ++i)
            overlapping.add_section(BuilderSection{".s", QByteArray(512, char('a' + i % 26)), 0x40000040, {}, 0u, 0x7FFFFFFFu});
        cases.append({"forty sections over the whole file", overlapping.build()});

        // Many import descriptors sharing one long thunk table.
        PEBuilder shared;
        shared.add_section(".text", "\xC3");
        QList<lumen::testing::BuilderImport> many;
        // The long table has 2000 functions. With 31 descriptors pointing at it, a reader that
        // lists them all would have 31 * 2000 = 62,000 imports from one small file, which the
        // limit on kept memory has to bear.
        for (int i = 0; i < 2000; ++i) many.append({QByteArray("Function") + QByteArray::number(i), {}});
        shared.add_import("shared.dll", many);
        for (int i = 0; i < 30; ++i) shared.add_import("other" + QByteArray::number(i) + ".dll", {{"x", {}}});
        QByteArray shared_bytes = shared.build();
        const auto sl = shared.layout();
        const QByteArray first = shared_bytes.mid(*sl.import_directory_offset, 20);
        // Overwrites the 30 other descriptors with the first one. The terminator after them stays,
        // so here the list does end, unlike in the case without one.
        for (int i = 1; i <= 30; ++i) shared_bytes.replace(*sl.import_directory_offset + 20 * i, 20, first);
        cases.append({"descriptors sharing one thunk table", shared_bytes});
        return cases;
    }

    QList<Case> corpus() {
        QList<Case> cases;
        // A fixed seed gives the same flips on every run, so both tests see the same cases and a
        // failing name can be found again. Changing the order or number of draws below changes all
        // later mutants.
        QRandomGenerator random(20261220);
        for (const QString& path : fixtures()) {
            const QByteArray whole = read_file(path);
            const QString name = QFileInfo(path).fileName();
            if (whole.isEmpty()) continue;
            // Cuts: every 16 bytes through the headers, then 48 spread over the rest.
            for (qsizetype n = 0; n < qMin<qsizetype>(whole.size(), 0x400); n += 16)
                cases.append({QString("%1 cut at %2").arg(name).arg(n), whole.left(n)});
            // Dividing by 49 and stopping at 48 leaves out both ends. For a file of 50,024 bytes
            // the cuts are 1000 apart, from 2024 to 49,024, and the whole file is not among them.
            for (int i = 1; i <= 48; ++i) {
                const qsizetype n = 0x400 + (whole.size() - 0x400) * i / 49;
                cases.append({QString("%1 cut at %2").arg(name).arg(n), whole.left(n)});
            }
            // Bit flips: 1 to 4 flipped bits inside the interesting ranges.
            const auto ranges = interesting_ranges(path);
            // The check for empty ranges guards the random index below, which needs at least one
            // range to choose from.
            for (int i = 0; i < 150 && !ranges.isEmpty(); ++i) {
                QByteArray mutant = whole;
                const int flips = 1 + int(random.bounded(4));
                QStringList where;
                for (int f = 0; f < flips; ++f) {
                    const auto& r = ranges[int(random.bounded(qsizetype(ranges.size())))];
                    const qsizetype at = r.first + qsizetype(random.bounded(quint32(qMax<qsizetype>(r.second, 1))));
                    // A range can run past the end of the file. Such a flip is dropped, so a
                    // mutant may have fewer flips than drawn and its name lists only those made.
                    if (at >= mutant.size()) continue;
                    const int bit = int(random.bounded(8));
                    // XOR turns the bit over, so drawing the same bit twice restores it. The name
                    // keeps the byte's offset in hex and the bit number: "1a4.3" is bit 3 of byte
                    // 0x1a4.
                    mutant[at] = char(mutant[at] ^ (1 << bit));
                    where << QString("%1.%2").arg(at, 0, 16).arg(bit);
                }
                cases.append({QString("%1 flipped %2").arg(name, where.join(',')), mutant});
            }
        }
        cases += hand_made();
        // Sorting by name keeps the order the same on every file system, and with it the case
        // numbers in corpus_reports_cleanly.
        const QDir regressions(QStringLiteral(LUMEN_MALFORMED_DIR));
        for (const QString& file : regressions.entryList(QDir::Files, QDir::Name))
            cases.append({"regression " + file, read_file(regressions.filePath(file))});
        return cases;
    }

    // The defaults describe a failure, so a load that returns early is not counted as clean.
    struct Outcome {
        bool clean = false;   // parsed, or failed with the load's own message
        bool parsed = false;
        qint64 milliseconds = 0;
        size_t kept = 0;      // heap held by the document while alive
    };

    Outcome load(const Case& c) {
        Outcome out;
        const QString path = temp_.filePath("case.bin");
        QFile f(path);
        // Truncate matters because one file is reused for all cases: the tail of a longer one
        // would otherwise stay behind. If writing fails, the result is not clean and the test
        // stops, so a full disk does not pass for a good load.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(c.bytes) != c.bytes.size()) {
            qWarning("cannot write %s", qPrintable(path));
            return out;
        }
        f.close();
        // Taken after the case is written and closed, so that the difference below covers the
        // parser and not the writing.
        const size_t before = heap_in_use();
        QElapsedTimer timer;
        timer.start();
        // Only PEParseError is caught. Another exception, such as std::bad_alloc, leaves this
        // function and fails the test.
        try {
            PEParser parser(path);
            out.milliseconds = timer.elapsed();
            const size_t now = heap_in_use();
            // The heap can also be smaller than before, and an unsigned subtraction would then
            // wrap to a huge number. It is measured while the parser is alive; after a failed load
            // there is no document and kept stays 0.
            out.kept = now > before ? now - before : 0;
            out.parsed = out.clean = true;
            parser.close();
        } catch (const PEParseError& e) {
            out.milliseconds = timer.elapsed();
            out.clean = QString::fromUtf8(e.what()).startsWith(QStringLiteral("Failed to parse PE file: "));
            if (!out.clean) qWarning("%s: unexpected message %s", qPrintable(c.name), e.what());
        }
        return out;
    }

private slots:
    void initTestCase() { QVERIFY(temp_.isValid()); }

    void corpus_loads_cleanly() {
        // Reference: the slowest well-formed fixture load.
        qint64 reference = 1;
        // No exception is caught here, so a fixture that does not load ends the test before the
        // corpus is tried.
        for (const QString& path : fixtures()) {
            QElapsedTimer timer;
            timer.start();
            PEParser parser(path);
            reference = qMax(reference, timer.elapsed());
        }
        const QList<Case> cases = corpus();
        // Unreadable fixtures are skipped without a word in corpus(). This count notices when most
        // of them are missing.
        QVERIFY(cases.size() > 500);
        int parsed = 0;
        double worst_ratio = 0;
        qint64 slowest = 0;
        for (const Case& c : cases) {
            // The limits below depend on the machine and on the case. With a reference of 3 ms a
            // load may take 20 * 3 + 1000 = 1060 ms, and a 1000-byte file may keep 32,000 bytes
            // plus 16 MiB; the fixed parts absorb noise in small cases.
            const Outcome o = load(c);
            const qint64 elapsed = o.milliseconds;
            const size_t kept = o.kept;
            QVERIFY2(o.clean, qPrintable(c.name));
            // Well-formed fixtures load in a few milliseconds; a malformed file
            // of the same size may not take much longer (generous for busy machines).
            QVERIFY2(elapsed <= 20 * reference + 1000, qPrintable(QString("%1: %2 ms").arg(c.name).arg(elapsed)));
            // The document holds a small multiple of the file's size.
            QVERIFY2(kept <= size_t(32) * size_t(c.bytes.size()) + (16u << 20),
                     qPrintable(QString("%1: %2 bytes kept for a %3-byte file").arg(c.name).arg(kept).arg(c.bytes.size())));
            parsed += o.parsed;
            slowest = qMax(slowest, elapsed);
            // The cut at 0 is an empty file, which has no ratio.
            if (!c.bytes.isEmpty()) worst_ratio = qMax(worst_ratio, double(kept) / double(c.bytes.size()));
        }
        qInfo("%lld cases, %d parsed; slowest %lld ms (reference %lld ms); largest document %.1f x its file",
              qlonglong(cases.size()), parsed, slowest, reference, worst_ratio);
        // The corpus holds both files that still load and files that fail.
        QVERIFY(parsed > 0);
        QVERIFY(parsed < cases.size());
    }

    // The whole corpus through lumen-report, with strings and a YARA scan: one
    // whole object per file, no crash and nothing on standard error but the
    // loader's diagnostic lines.
    void corpus_reports_cleanly() {
        const QList<Case> cases = corpus();
        const QString dir = temp_.filePath("report_corpus");
        QVERIFY(QDir().mkpath(dir));
        for (qsizetype i = 0; i < cases.size(); ++i) {
            // The number is padded to five digits, as in case00042.bin, so each file has its own
            // name and sorts in corpus order. The names of the cases hold spaces and other
            // characters and are not used.
            QFile f(dir + QStringLiteral("/case%1.bin").arg(i, 5, 10, QLatin1Char('0')));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(cases[i].bytes) == cases[i].bytes.size());
        }
        QStringList arguments{"--jsonl", "--strings", "-j", "4", dir};
        if (lumen::HAS_YARA) {
            const QString rules = temp_.filePath("corpus.yar");
            QFile f(rules);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("rule any_mz { strings: $mz = \"MZ\" $text = \"text\" condition: $mz or $text }\n");
            // Closed before the program starts, so the rules are on disk when it reads them.
            f.close();
            arguments = QStringList{"--yara", rules} + arguments;
        }
        QProcess report;
        report.start(QStringLiteral(LUMEN_REPORT_PROGRAM), arguments);
        QVERIFY(report.waitForFinished(600000));
        const QByteArray out = report.readAllStandardOutput();
        const QByteArray err = report.readAllStandardError();
        QCOMPARE(report.exitStatus(), QProcess::NormalExit);
        QVERIFY2(!err.contains("Sanitizer") && !err.contains("runtime error"), err.right(4000).constData());
        // Files that fail to load make the exit code 1, and the corpus is known to hold some. An
        // exit code of 0 would mean that their failures went unreported.
        QCOMPARE(report.exitCode(), 1);  // some cases do not load
        QVERIFY(out.endsWith('\n'));
        // The check above has made sure that the last line is complete. Trimming its newline keeps
        // split() from adding an empty line to the count.
        const QList<QByteArray> lines = out.trimmed().split('\n');
        QCOMPARE(lines.size(), cases.size());
        QSet<QString> paths;
        for (const QByteArray& line : lines) {
            // A line that is not valid JSON gives an empty object, so the check for "path" finds
            // broken output as well.
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            QVERIFY2(object.contains("path"), line.left(200).constData());
            paths.insert(object["path"].toString());
        }
        // As many different paths as cases: together with the line count this shows that no file
        // was reported twice in place of another. The order of the lines is not checked, as four
        // jobs run at once.
        QCOMPARE(paths.size(), cases.size());
    }
};

// Nothing here needs a window, so the test runs without a GUI application and without a display.
QTEST_GUILESS_MAIN(TestMalformed)
#include "test_malformed.moc"
