// lumen-report run as a process on the fixtures and on builder-made files:
// objects valid against docs/report.schema.json, the same values the window
// shows for the same file, error objects, exit statuses, whole lines under
// parallel jobs and interruption, and a directory walk that follows no links.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>
#include <csignal>
#include <sys/stat.h>

#include "app/lumen_window.h"
#include "views/pyinstaller_widget.h"
#include "core/constants.h"
#include "core/format.h"
#include "pecoff/checksum.h"
#include "pecoff/pe_file.h"
#include "signatures/signatures.h"
#include "tests/report/json_schema.h"
#include "tests/support/archive_builder.h"
#include "tests/support/directory_image.h"
#include "tests/support/pe_builder.h"
#include "tests/support/program_run.h"
#include "tests/support/table_texts.h"
#include "analysis/header_names.h"
#include "tests/support/file_io.h"
#include "tests/support/manifest_bytes.h"
#include "ui/fake_ui.h"
#include "views/resource_name_delegate.h"
#include "views/advanced_analysis_widget.h"
#include "views/imports_exports_widget.h"
#include "views/insights_widget.h"
#include "views/pe_info_widget.h"
#include "views/record_table_model.h"
#include "views/yara_scanner_widget.h"

using lumen::fixed_decimals;
using lumen::hex_address;
using lumen::megabytes;
using lumen::with_thousands;
using lumen::testing::ArchiveBuilder;
using lumen::testing::cell_text;
using lumen::testing::BuilderImport;
using lumen::testing::BuilderResource;
using lumen::testing::BuilderSection;
using lumen::testing::MemberStorage;
using lumen::testing::PEBuilder;

namespace {

using lumen::testing::write_file;

// rich_builder puts this text into the overlay twice, and the rule file from initTestCase searches
// for it as $m. The YARA test expects exactly two hits, so the text must not turn up anywhere else
// in the built image.
const QByteArray kMarker = "LUMEN-REPORT-MARKER";

// What one finished process left behind. The code stays -1 until a process has been waited for,
// and crashed also covers a run that went past the time limit, so a test that checks only the code
// learns less than one that checks both.
struct Run {
    int code = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};

// Runs lumen-report to its end and keeps standard output apart from standard error, as many tests
// parse the first as JSON and search the second for diagnostics. The call blocks; the interrupt
// test needs a live process and so drives its own QProcess.
Run run_report(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(LUMEN_REPORT_PROGRAM), arguments);
    Run run;
    // False is returned on a timeout and also when the program could not be started. The second
    // wait after kill() collects the process, so that its exit status and remaining output can be
    // read below.
    if (!process.waitForFinished(240000)) {
        process.kill();
        process.waitForFinished();
        run.crashed = true;
    }
    // The flag is combined with its earlier value rather than overwritten, so a timeout stays
    // recorded whatever exit status the killed process reports.
    run.crashed = run.crashed || process.exitStatus() != QProcess::NormalExit;
    run.code = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The objects of JSON-lines output; every line must be one whole object and
// the output must end with a line break.
QList<QJsonObject> lines_of(const QByteArray& out, QString* problem) {
    // The caller's problem string is written only on failure and never cleared here, so it has to
    // arrive empty for the callers' isEmpty() check to mean success. Objects parsed before a bad
    // line are still returned.
    QList<QJsonObject> objects;
    if (!out.isEmpty() && !out.endsWith('\n')) *problem = QStringLiteral("output does not end with a line break");
    const QList<QByteArray> lines = out.split('\n');
    // Splitting at the line breaks leaves one extra piece after the last break, which the loop
    // bound skips: "{}\n{}\n" gives three pieces, of which two are parsed. Empty output gives one
    // empty piece and so no objects.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(lines[i], &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            *problem = QStringLiteral("line %1 is not one JSON object: %2").arg(i + 1).arg(error.errorString());
            return objects;
        }
        objects.append(document.object());
    }
    return objects;
}

// Read afresh from disk at each call. A file that cannot be opened or parsed gives an empty
// object, which is why objects_follow_the_schema checks that the result is not empty before it
// relies on it.
QJsonObject schema() {
    QFile file(QStringLiteral(LUMEN_REPORT_SCHEMA));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Sections with code, data and no raw data; imports by name and ordinal;
// named, ordinal-only and forwarded exports; numeric and named resources; a
// certificate table; an overlay holding the marker twice.
PEBuilder rich_builder() {
    // Several tests depend on these exact values: the stored checksum 0xBEEF has to differ from
    // the real sum, and the strings, YARA and signature tests look for the contents set below. The
    // YARA test also builds the image again and expects the same bytes as the file on disk.
    PEBuilder b;
    b.set_timestamp(1700000000).set_entry_point(0x1010).set_checksum(0xBEEF).set_image_base(0x10000000);
    b.add_section(".text", QByteArray("\x55\x89\xE5\x90\x5D\xC3\x90\x90", 8).repeated(64), 0x60000020);
    // The length is given because the text holds a NUL: 13 characters, the NUL and 15 more make
    // 29. Without it the array would end after "Hello strings". That string has to stay first, as
    // output_forms expects it at offset 0 of .rdata.
    b.add_section(".rdata", QByteArray("Hello strings\0World wide text", 29).leftJustified(512, '\0'), 0x40000040);
    // A section that takes up memory but has no bytes in the file, so the report and the window
    // both have to cope with a raw size of zero.
    BuilderSection bss;
    bss.name = ".bss";
    bss.virtual_size = 0x100;
    bss.characteristics = 0xC0000080;
    b.add_section(bss);
    // The first import has a name; the second has an empty name and the ordinal 7.
    b.add_import("KERNEL32.dll", {BuilderImport{"ExitProcess", {}}, BuilderImport{{}, uint16_t(7)}});
    b.add_import("USER32.dll", {BuilderImport{"MessageBoxA", {}}});
    // One ordinary export, one with no name that can be reached only by ordinal, and one whose
    // address is 0 because it forwards to another DLL.
    b.add_export({"alpha", 0x1000, {}}).add_export({"", 0x1004, {}}).add_export({"gamma", 0, "NTDLL.RtlFoo"});
    b.add_resource({uint32_t(3), uint32_t(1), 1033, QByteArray(40, 'i')});
    b.add_resource({uint32_t(24), uint32_t(1), 1033, QByteArray("<assembly/>")});
    b.add_resource({QStringLiteral("CUSTOM"), QStringLiteral("BLOB"), 0, QByteArray(11, 'z')});
    // Thirty-two equal letters are no PKCS#7 structure. The table is therefore present but
    // unreadable, and signatures_and_checksum expects one signature with a failing signer and no
    // digest for it.
    b.set_certificate_table(PEBuilder::win_certificate(QByteArray(32, 's')));
    b.set_overlay("overlay " + kMarker + " and " + kMarker);
    return b;
}

// A bundle: a PE of 8 KB followed by an archive of three members.
QByteArray bundle_bytes() {
    // The archive is appended after the finished PE, so it lies past the last section. The version
    // 311 is what output_forms later expects as "3.11", and the three members have three different
    // type letters, which the window comparison checks row by row.
    PEBuilder pe;
    pe.add_section(".text", QByteArray(8192, '\x90'));
    ArchiveBuilder archive;
    archive.set_python_version(311);
    archive.add_member("main", "print('hello')", MemberStorage::Zlib, 's');
    archive.add_member("python311.dll", QByteArray(300, 'd'), MemberStorage::Raw, 'b');
    archive.add_member("PYZ-00.pyz", QByteArray(64, 'p'), MemberStorage::Raw, 'z');
    return archive.append_to(pe.build());
}

// "Key: value" lines of a text box, keys and values trimmed.
QMap<QString, QString> fields(const QString& text) {
    // Each line is cut at its first ": ", so a value may contain that pair again. Lines without
    // it, or starting with it, are skipped, and a repeated key keeps the last value. A key that is
    // looked up but was not in the text reads as an empty string.
    QMap<QString, QString> found;
    for (const QString& line : text.split('\n')) {
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        if (colon > 0) found.insert(line.left(colon).trimmed(), line.mid(colon + 2).trimmed());
    }
    return found;
}

// toInteger() gives 0 for a value that is missing, null or not a whole number. A comparison with 0
// therefore does not prove that the member exists; tests that expect 0 need a second check beside
// it.
uint64_t number(const QJsonValue& value) { return uint64_t(value.toInteger()); }

}  // namespace

// Qt Test calls initTestCase once and then runs the slots in the order declared, taking the rows
// of a test from the slot of the same name ending in _data. The fixture files are shared by all
// tests, while each test puts its own inputs and outputs elsewhere under dir_. Nothing may be
// added to samples_ after initTestCase without thought, since whole-directory runs count what is
// in it.
class ReportTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void objects_follow_the_schema();
    void data_directories_data();
    void data_directories();
    void carved_files_are_extracted();
    void installer_and_bundle_members_are_extracted_data();
    void installer_and_bundle_members_are_extracted();
    void values_equal_what_the_window_shows_data();
    void values_equal_what_the_window_shows();
    void failures_carry_the_window_message();
    void exit_status_data();
    void exit_status();
    void output_forms();
    void yara_matches_name_rule_strings_and_offsets();
    void jsonl_lines_stay_whole_under_parallel_jobs();
    void workers_take_the_largest_files_first();
    void directory_walk_follows_no_links();
    void interrupt_keeps_whole_lines();
    void progress_line_only_on_a_terminal();
    void program_links_no_widgets();
    void signatures_and_checksum_data();
    void signatures_and_checksum();
    void headers_give_the_header_fields();
    void header_name_tables_data();
    void header_name_tables();
    void manifest_text_is_written_whole_data();
    void manifest_text_is_written_whole();

private:
    // Holds everything the tests write and is deleted with its contents when the test object is
    // destroyed. The rule files, edited copies and outputs lie directly in it, outside samples_.
    QTemporaryDir dir_;
    QString samples_;  // a directory of every kind of input below
    // The image from rich_builder(): unreadable certificate table, overlay, imports and exports of
    // several kinds.
    QString rich_;
    QString bundle_;
    // A small 64-bit DLL with one export and no load configuration, relocations or delayed
    // imports. It doubles as the case where those directories are absent.
    QString pe64_;
    QString directories_;
    // The one file in samples_ that is not a PE, which is why a run over the whole directory ends
    // with status 1 and exactly one error object.
    QString text_;
    // Two rules: one named marker with tags, typed metadata and strings, and one that matches
    // every file without any string. It is passed to --yara and also loaded in the window.
    QString rules_;
};

// The signatures and the checksum: each signature's fields and verdict, the
// image digest against osslsigncode's when it is installed, the trust store
// given with --trust, the same values with and without the insights (whose
// pass the digests otherwise share), and the checksum against the sum over
// the file's bytes.
void ReportTest::signatures_and_checksum_data() {
    // The edit column names a change made to a copy of the file before the run: "patch" flips bits
    // in one code byte, "zero checksum" clears the stored checksum, and an empty text uses the
    // fixture as it is.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("trust");       // "own": the signer's certificate, "other": an unrelated root
    QTest::addColumn<QStringList>("verdicts");  // one per signature
    QTest::addColumn<QJsonValue>("checksum_matches");

    // The patched file gets this verdict even though its signer's root is in the store, so a
    // changed image is reported as such and not as a question of trust.
    const QString changed = signatures::verdict::kDigestDiffers;
    QTest::newRow("signed, its root trusted") << "lumen32_signed.exe" << "" << "own"
                                             << QStringList{signatures::verdict::kMatches} << QJsonValue(true);
    QTest::newRow("signed, root not in the store") << "lumen32_signed.exe" << "" << "other"
                                                  << QStringList{signatures::verdict::kUntrustedChain}
                                                  << QJsonValue(true);
    QTest::newRow("signed, one code byte patched") << "lumen32_signed.exe" << "patch" << "own"
                                                  << QStringList{changed} << QJsonValue(false);
    QTest::newRow("unsigned, checksum set by the linker") << "lumen32.exe" << "" << "own" << QStringList{}
                                                         << QJsonValue(true);
    // A stored checksum of zero means that none was set, so the report has to say null here,
    // neither true nor false.
    QTest::newRow("unsigned, checksum not set") << "lumen32.exe" << "zero checksum" << "own" << QStringList{}
                                               << QJsonValue(QJsonValue::Null);
    QTest::newRow("certificate table of garbage, wrong checksum")
        << "rich.exe" << "" << "own" << QStringList{signatures::verdict::kSignerFails} << QJsonValue(false);
}

void ReportTest::signatures_and_checksum() {
    QFETCH(QString, file);
    QFETCH(QString, edit);
    QFETCH(QString, trust);
    QFETCH(QStringList, verdicts);
    QFETCH(QJsonValue, checksum_matches);
    if (QStandardPaths::findExecutable("openssl").isEmpty()) QSKIP("openssl is needed for the trust stores");

    QFile in(samples_ + '/' + file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    // File offset of the CheckSum field. The word at 0x3C gives the start of the PE signature; 4
    // bytes of signature and 20 of COFF header follow, and the field lies 64 bytes into the
    // optional header. With a PE header at 0x80 that is 0x80 + 24 + 64 = 0xD8. Only the low 16
    // bits of the header offset are read, so it has to be below 0x10000.
    const qsizetype field = qsizetype(uint8_t(bytes[0x3C]) | uint8_t(bytes[0x3D]) << 8) + 24 + 64;
    // XOR with a value other than zero changes the byte whatever it was, so the digest is sure to
    // see a different image.
    if (edit == "patch") bytes[0x410] = char(bytes[0x410] ^ 0x5A);
    if (edit == "zero checksum") bytes.replace(field, 4, QByteArray(4, '\0'));
    // Edits go to a separate file under dir_, so that the fixture in samples_ keeps its bytes for
    // the other rows and tests.
    const QString path = edit.isEmpty() ? samples_ + '/' + file : dir_.filePath("edited-" + file);
    if (!edit.isEmpty()) QVERIFY(write_file(path, bytes));

    // The trust stores: the signer's own (self-signed) certificate from the
    // signed fixture, or a root made here.
    const QString own = dir_.filePath("own.pem"), other = dir_.filePath("other.pem");
    // Both certificate files are made by the first row that gets here and reused by the later
    // ones. Making the second needs a new RSA key, which would be slow to repeat for each row.
    if (!QFile::exists(own)) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // No input file is named, so openssl reads the DER structure from standard input, where it
        // is written below.
        p.start("openssl", {"pkcs7", "-inform", "DER", "-print_certs", "-out", own});
        QFile signed_file(samples_ + "/lumen32_signed.exe");
        QVERIFY(signed_file.open(QIODevice::ReadOnly));
        const QByteArray s = signed_file.readAll();
        const qsizetype opt = qsizetype(uint8_t(s[0x3C]) | uint8_t(s[0x3D]) << 8) + 24;
        const auto le32 = [&](qsizetype at) {
            return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
                   uint32_t(uint8_t(s[at + 3])) << 24;
        };
        // Certificate table entry of the data directories. In a 32-bit optional header the
        // directories start at 96, and entry 4 of 8 bytes each is at 96 + 32 = 128. A 64-bit
        // header starts them at 112, so this works for the 32-bit fixture only. Unlike the other
        // entries, this one holds a file offset and not an RVA, so it can index the bytes
        // directly.
        const uint32_t table = le32(opt + 128);
        // The table entry starts with an 8-byte header whose first field is the length of the
        // whole entry, header included. The PKCS#7 data therefore starts 8 bytes in and is 8 bytes
        // shorter than that length.
        p.write(s.mid(table + 8, le32(table) - 8));
        // The end of input has to be signalled, or openssl would go on waiting for more data and
        // the wait below would run out.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAll().constData());
        QProcess q;
        q.setProcessChannelMode(QProcess::MergedChannels);
        // A self-signed root that has nothing to do with the fixture's signer. The -nodes option
        // leaves the key without a passphrase, so openssl does not stop to ask for one.
        q.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj",
                            "/CN=Unrelated Root", "-keyout", dir_.filePath("other.key"), "-out", other});
        QVERIFY(q.waitForFinished(60000));
        QVERIFY2(q.exitCode() == 0, q.readAll().constData());
    }
    const QStringList store{"--trust", trust == "own" ? own : other};

    const Run with_insights = run_report(store + QStringList{path});
    const Run without = run_report(store + QStringList{"--no-insights", path});
    QCOMPARE(with_insights.code, 0);
    QCOMPARE(without.code, 0);
    const QJsonObject report = QJsonDocument::fromJson(with_insights.out).object();
    const QJsonObject plain = QJsonDocument::fromJson(without.out).object();
    // The report with insights is checked against the schema; the one without them has to agree
    // with it in the two members compared next.
    QVERIFY2(lumen::testing::schema_violations(report, schema()).isEmpty(),
             qPrintable(lumen::testing::schema_violations(report, schema()).join('\n')));
    QCOMPARE(plain["signatures"], report["signatures"]);
    QCOMPARE(plain["checksum"], report["checksum"]);

    const QJsonObject checksum = report["checksum"].toObject();
    std::string error;
    // The stored checksum is read through the parser library and the computed one from the bytes
    // in memory, so each number in the report is checked against a source of its own.
    auto pe = pecoff::PEFile::open(path.toStdString(), error);
    QVERIFY2(pe, error.c_str());
    QCOMPARE(number(checksum["stored"]), uint64_t(pe->optional_header().checksum));
    // The field's offset is passed along because the PE checksum is defined without the field
    // itself; otherwise storing the sum would change it.
    QCOMPARE(number(checksum["computed"]),
             uint64_t(pecoff::compute_checksum(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                               uint64_t(bytes.size()), uint64_t(field))));
    // Compared as JSON values and not as booleans, because toBool() would turn the null of a file
    // without a checksum into false.
    QCOMPARE(checksum["matches"], checksum_matches);

    const QJsonArray sigs = report["signatures"].toArray();
    // Has to come before the loop, which uses the same index for the signatures and for the
    // expected verdicts.
    QCOMPARE(sigs.size(), verdicts.size());
    // What osslsigncode reads and computes of the same file.
    QString current, calculated;
    // An optional second opinion. When the tool is absent, both texts stay empty and the loop
    // below leaves out the comparison with them.
    if (!verdicts.isEmpty() && file == "lumen32_signed.exe" && !QStandardPaths::findExecutable("osslsigncode").isEmpty()) {
        QProcess v;
        v.setProcessChannelMode(QProcess::MergedChannels);
        v.start("osslsigncode", {"verify", "-in", path});
        QVERIFY(v.waitForFinished(60000));
        const QString out = QString::fromUtf8(v.readAll());
        static const QRegularExpression cur("Current message digest\\s*:\\s*([0-9A-Fa-f]+)");
        static const QRegularExpression calc("Calculated message digest\\s*:\\s*([0-9A-Fa-f]+)");
        // Brought to lower case because the comparison with the report's hex digits below is
        // case-sensitive.
        current = cur.match(out).captured(1).toLower();
        calculated = calc.match(out).captured(1).toLower();
        // An empty text later means that the tool did not run. If its output no longer matched the
        // pattern, the comparison would be dropped without notice, so that case fails here.
        QVERIFY2(!calculated.isEmpty(), qPrintable(out));
    }
    for (qsizetype i = 0; i < sigs.size(); ++i) {
        const QJsonObject sig = sigs[i].toObject();
        QCOMPARE(sig["verdict"].toString(), verdicts[i]);
        if (file != "lumen32_signed.exe") {
            // Garbage: nothing read, nothing claimed.
            QCOMPARE(sig["digest_matches"].toBool(), false);
            QCOMPARE(sig["signer_verifies"].toBool(), false);
            QVERIFY(sig["computed_digest"].isNull());
            continue;
        }
        QCOMPARE(sig["digest_algorithm"].toString(), QString("SHA-256"));
        // Among the rows with the signed fixture, only the patched one has an edit, so an unedited
        // file has to match and an edited one must not.
        QCOMPARE(sig["digest_matches"].toBool(), edit.isEmpty());
        // Holds for the patched file too. The signer signs the recorded digest, not the image
        // bytes, so changing a code byte breaks the digest comparison but leaves the signature
        // over the old digest valid.
        QCOMPARE(sig["signer_verifies"].toBool(), true);
        QCOMPARE(sig["program_name"].toString(), QString("LUMEN of EMBERS fixture"));
        QVERIFY(sig["signing_time"].isNull());
        QVERIFY(sig["timestamp_authority"].isNull());
        if (!calculated.isEmpty()) {
            QCOMPARE(sig["signed_digest"].toString(), current);
            QCOMPARE(sig["computed_digest"].toString(), calculated);
        }
        // The insights' Authenticode fingerprint is the same digest.
        QCOMPARE(report["insights"]["authenticode_sha256"]["value"].toString(), sig["computed_digest"].toString());
        const QJsonArray certificates = sig["certificates"].toArray();
        QCOMPARE(certificates.size(), 1);
        const QJsonObject c = certificates[0].toObject();
        QCOMPARE(c["subject"].toString(), QString("O=Brackenfold Software,CN=LUMEN Fixture Signer"));
        // Subject and issuer are equal because the certificate is self-signed, which is also why
        // it can serve as its own root in the "own" store.
        QCOMPARE(c["issuer"].toString(), c["subject"].toString());
        QCOMPARE(c["serial"].toString(), QString("673A454D513E0F312B635CA4378686255DD08258"));
        QCOMPARE(c["not_after"].toString(), QString("2036-12-17 19:33:53 UTC"));
        // Two hex digits a byte: 32 bytes for SHA-256 and 20 for SHA-1.
        QCOMPARE(c["sha256"].toString().size(), 64);
        QCOMPARE(c["sha1"].toString().size(), 40);
    }
}

// Fills samples_ with one file of each kind and writes the rule file beside it. All other tests
// take these paths as given.
void ReportTest::initTestCase() {
    QVERIFY(dir_.isValid());
    samples_ = dir_.filePath("samples");
    QVERIFY(QDir().mkpath(samples_));
    rich_ = samples_ + "/rich.exe";
    bundle_ = samples_ + "/bundle.exe";
    pe64_ = samples_ + "/pe64.dll";
    text_ = samples_ + "/notes.txt";
    QVERIFY(rich_builder().write(rich_));
    QVERIFY(write_file(bundle_, bundle_bytes()));
    PEBuilder pe64;
    // The image base lies above 4 GB, so a value cut to 32 bits anywhere on the way into the
    // report or the window would show.
    pe64.set_pe32_plus(true).set_image_base(0x140000000ull).set_dll(true).set_subsystem(3);
    pe64.add_section(".text", QByteArray(600, '\xC3'));
    pe64.add_export({"only", 0x1000, {}});
    QVERIFY(pe64.write(pe64_));
    directories_ = samples_ + "/directories.dll";
    QVERIFY(write_file(directories_, lumen::testing::every_directory_image_with_long_section_name()));
    QVERIFY(write_file(text_, "just some text, not an executable\n"));
    const QString fixtures = QStringLiteral(LUMEN_FIXTURES_DIR);
    // The signed fixture comes from a subdirectory, but only its file name is kept, so that
    // samples_ stays flat and the later tests can address each file by name alone.
    for (const char* name : {"lumen32.exe", "lumen64.exe", "lumen_exports.dll", "signed/lumen32_signed.exe"})
        QVERIFY(QFile::copy(fixtures + '/' + name, samples_ + '/' + QFileInfo(name).fileName()));

    rules_ = dir_.filePath("rules.yar");
    // The three metadata values are a text, a number and a boolean, to check that each keeps its
    // type in the JSON. The order of the rules matters as well: the YARA test expects marker
    // before always.
    QVERIFY(write_file(rules_, "rule marker : report test { meta: author = \"lumen\" level = 3 live = true\n"
                               "  strings: $m = \"" + kMarker + "\" $mz = \"MZ\"\n"
                               "  condition: $m and $mz at 0 }\n"
                               "rule always { condition: true }\n"));
}

void ReportTest::objects_follow_the_schema() {
    const QJsonObject rules_schema = schema();
    QVERIFY(!rules_schema.isEmpty());
    QStringList arguments{"--jsonl", "--strings", samples_};
    // --yara is passed only to a build with libyara. The check further down then expects the yara
    // member to be there in exactly that case.
    if (lumen::HAS_YARA) arguments = QStringList{"--yara", rules_} + arguments;
    const Run run = run_report(arguments);
    QVERIFY(!run.crashed);
    QCOMPARE(run.code, 1);  // the text file fails to load
    QString problem;
    const QList<QJsonObject> objects = lines_of(run.out, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // One object for each file, whether it loaded or not, so nothing in the directory is dropped
    // without a word.
    QCOMPARE(objects.size(), QDir(samples_).entryList(QDir::Files).size());
    int failures = 0;
    for (const QJsonObject& object : objects) {
        const QStringList violations = lumen::testing::schema_violations(object, rules_schema);
        QVERIFY2(violations.isEmpty(), qPrintable(object["path"].toString() + ": " + violations.join('\n')));
        // The boolean counts as 0 or 1, so the sum is the number of error objects.
        failures += object.contains("error");
        if (!object.contains("error")) {
            QVERIFY(object.contains("strings"));
            QVERIFY(object.contains("insights"));
            QCOMPARE(object.contains("yara"), lumen::HAS_YARA);
        }
    }
    QCOMPARE(failures, 1);

    // The checker itself rejects what the schema forbids.
    QJsonObject report = objects.first().contains("error") ? objects.last() : objects.first();
    const QJsonObject good = report;
    // Each of the following cases spoils one thing in a copy known to be valid: a required member
    // is taken out, a number becomes a text, an unknown member is added. The last has neither an
    // error nor a report beside its path. A checker that accepts everything would fail here.
    report.remove("sections");
    QVERIFY(!lumen::testing::schema_violations(report, rules_schema).isEmpty());
    report = good;
    report["size"] = QStringLiteral("12");
    QVERIFY(!lumen::testing::schema_violations(report, rules_schema).isEmpty());
    report = good;
    report["extra"] = 1;
    QVERIFY(!lumen::testing::schema_violations(report, rules_schema).isEmpty());
    QVERIFY(!lumen::testing::schema_violations(QJsonObject{{"path", "x"}}, rules_schema).isEmpty());
}

void ReportTest::data_directories_data() {
    QTest::addColumn<QStringList>("options");
    // The same file and the same checks for both rows. The options decide only whether the long
    // lists have to be there or have to be absent.
    QTest::newRow("counts only") << QStringList{};
    QTest::newRow("with the lists") << QStringList{"--functions", "--relocations", "--symbols"};
}

// The directories read on demand, from the builder DLL that has them all:
// valid against the schema, with the values the DLL was made with, and the
// long lists only when asked for.
void ReportTest::data_directories() {
    QFETCH(QStringList, options);
    // Any options at all mean that all three lists were asked for, which holds for the two rows
    // above.
    const bool lists = !options.isEmpty();
    const Run run = run_report(QStringList{"--no-insights", "--no-members"} + options + QStringList{directories_});
    QVERIFY(!run.crashed);
    QCOMPARE(run.code, 0);
    const QJsonObject object = QJsonDocument::fromJson(run.out).object();
    const QStringList violations = lumen::testing::schema_violations(object, schema());
    QVERIFY2(violations.isEmpty(), qPrintable(violations.join('\n')));

    const QJsonObject load_config = object["load_config"].toObject();
    QCOMPARE(number(load_config["size"]), uint64_t(0x140));
    // This local map hides the helper function of the same name for the rest of the test.
    QMap<QString, uint64_t> fields;
    for (const QJsonValue& field : load_config["fields"].toArray())
        fields.insert(field["name"].toString(), number(field["value"]));
    QCOMPARE(fields.value("TimeDateStamp"), uint64_t(0x5F5E1000));
    QCOMPARE(fields.value("SecurityCookie"), uint64_t(0x140001800));
    QCOMPARE(fields.value("GuardFlags"), uint64_t(0x500));
    QCOMPARE(number(load_config["guard_cf_functions"]), uint64_t(2));
    // The value 0x500 is made of two bits, 0x100 and 0x400. The lower one is
    // IMAGE_GUARD_CF_INSTRUMENTED, and it is listed first.
    QCOMPARE(load_config["guard_flags"].toArray().first().toString(), QStringLiteral("IMAGE_GUARD_CF_INSTRUMENTED"));

    const QJsonObject functions = object["exception_functions"].toObject();
    QCOMPARE(functions["form"].toString(), QStringLiteral("x64"));
    QCOMPARE(number(functions["count"]), uint64_t(2));
    // The count is given in both rows, while the list itself has to be missing unless it was asked
    // for.
    QCOMPARE(functions.contains("functions"), lists);
    if (lists) {
        const QJsonObject second = functions["functions"].toArray()[1].toObject();
        QCOMPARE(number(second["begin"]), uint64_t(0x1110));
        QCOMPARE(number(second["end"]), uint64_t(0x1120));
        QCOMPARE(number(second["unwind"]), uint64_t(0x1490));
    }

    const QJsonArray delay = object["delay_imports"].toArray();
    QCOMPARE(delay.size(), 2);
    QCOMPARE(delay[0]["dll"].toString(), QStringLiteral("delayed.dll"));
    QCOMPARE(delay[0]["function"].toString(), QStringLiteral("DelayedFunc"));
    // An import by name has a null ordinal. The one by ordinal below has a function text made from
    // its number, Ordinal_42.
    QVERIFY(delay[0]["ordinal"].isNull());
    QCOMPARE(number(delay[0]["hint"]), uint64_t(7));
    QCOMPARE(number(delay[0]["iat_rva"]), uint64_t(0x1700));
    QCOMPARE(delay[1]["function"].toString(), QStringLiteral("Ordinal_42"));
    QCOMPARE(number(delay[1]["ordinal"]), uint64_t(42));

    const QJsonArray bound = object["bound_imports"].toArray();
    QCOMPARE(bound.size(), 2);
    QCOMPARE(bound[0]["module"].toString(), QStringLiteral("KERNEL32.dll"));
    QCOMPARE(number(bound[0]["time_date_stamp"]), uint64_t(0x11111111));
    QCOMPARE(bound[0]["forwarders"].toArray(), QJsonArray{"NTDLL.DLL"});
    QCOMPARE(bound[1]["module"].toString(), QStringLiteral("USER32.dll"));
    QVERIFY(bound[1]["forwarders"].toArray().isEmpty());

    const QJsonObject relocations = object["relocations"].toObject();
    // One block with four entries: three of type DIR64 and one ABSOLUTE, the type the format uses
    // as padding. The padding entry is counted and listed like the others.
    QCOMPARE(number(relocations["blocks"]), uint64_t(1));
    QCOMPARE(number(relocations["count"]), uint64_t(4));
    const QJsonArray types = relocations["types"].toArray();
    QCOMPARE(types.size(), 2);
    QCOMPARE(types[1]["name"].toString(), QStringLiteral("DIR64"));
    QCOMPARE(number(types[1]["type"]), uint64_t(10));
    QCOMPARE(number(types[1]["count"]), uint64_t(3));
    QCOMPARE(relocations.contains("entries"), lists);
    if (lists) {
        const QJsonArray entries = relocations["entries"].toArray();
        QCOMPARE(entries.size(), 4);
        QCOMPARE(number(entries[2]["rva"]), uint64_t(0x1030));
        QCOMPARE(entries[2]["type"].toString(), QStringLiteral("DIR64"));
        QCOMPARE(entries[3]["type"].toString(), QStringLiteral("ABSOLUTE"));
    }

    // A "/N" section name with the name it stands for; a plain one without.
    const QJsonArray sections = object["sections"].toArray();
    // "/4" is a decimal offset into the COFF string table. The table's first four bytes hold its
    // own size, so 4 is where its first string starts. The symbol list below gives the same long
    // name to its second symbol.
    QCOMPARE(sections[1]["name"].toString(), QStringLiteral("/4"));
    QCOMPARE(sections[1]["long_name"].toString(), QStringLiteral("a_symbol_name_longer_than_eight"));
    QVERIFY(!sections[0].toObject().contains("long_name"));

    const QJsonObject symbols = object["coff_symbols"].toObject();
    QCOMPARE(number(symbols["count"]), uint64_t(2));
    QCOMPARE(symbols.contains("symbols"), lists);
    if (lists) {
        const QJsonArray list = symbols["symbols"].toArray();
        QCOMPARE(list[0]["name"].toString(), QStringLiteral("_main"));
        QCOMPARE(number(list[0]["value"]), uint64_t(0x10));
        // Section numbers in the symbol table count from 1, so _main is in the first section and
        // the next symbol in the second.
        QCOMPARE(list[0]["section"].toInt(), 1);
        QCOMPARE(list[1]["name"].toString(), QStringLiteral("a_symbol_name_longer_than_eight"));
        QCOMPARE(list[1]["section"].toInt(), 2);
    }

    QMap<QString, QString> states;
    for (const QJsonValue& m : object["mitigations"].toArray())
        states.insert(m["name"].toString(), m["state"].toString());
    // Mitigations that are off or do not apply are listed too, with a state that says so. SafeSEH
    // concerns 32-bit images only and is therefore "not applicable" to this one.
    QCOMPARE(states.size(), 11);
    QCOMPARE(states.value("ASLR"), QStringLiteral("on"));
    QCOMPARE(states.value("High-entropy ASLR"), QStringLiteral("off"));
    QCOMPARE(states.value("SafeSEH"), QStringLiteral("not applicable"));
    QCOMPARE(states.value("Stack cookie (/GS)"), QStringLiteral("on"));

    // A file without those directories gives nulls and empty lists.
    const Run bare = run_report(QStringList{"--no-insights", "--no-members"} + options + QStringList{pe64_});
    const QJsonObject plain = QJsonDocument::fromJson(bare.out).object();
    // Absence takes three forms: null for a directory that is one object, an empty list for one
    // that is a list, and for the exception functions an object with the count 0 and the form
    // "none". The form is what proves that the last one is there, since a missing count would read
    // as 0 as well.
    QVERIFY(plain["load_config"].isNull());
    QVERIFY(plain["relocations"].isNull());
    QVERIFY(plain["delay_imports"].toArray().isEmpty());
    QCOMPARE(number(plain["exception_functions"]["count"]), uint64_t(0));
    QCOMPARE(plain["exception_functions"]["form"].toString(), QStringLiteral("none"));
    QVERIFY2(lumen::testing::schema_violations(plain, schema()).isEmpty(),
             qPrintable(lumen::testing::schema_violations(plain, schema()).join('\n')));
}

void ReportTest::values_equal_what_the_window_shows_data() {
    QTest::addColumn<QString>("name");
    // Names of files in samples_ that load. The text file has no place here, because the test
    // expects status 0 and a window with contents.
    for (const char* name : {"rich.exe", "bundle.exe", "pe64.dll", "lumen32.exe", "lumen64.exe",
                             "lumen_exports.dll", "lumen32_signed.exe"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void ReportTest::values_equal_what_the_window_shows() {
    // The program runs as its own process, while the window loads the same file inside this one.
    // The numbers of the report are then formatted with the shared helpers of core/format.h and
    // compared with the texts in the window, so both the value and its display form have to agree.
    QFETCH(QString, name);
    const QString path = samples_ + '/' + name;
    QStringList arguments{"--strings", path};
    if (lumen::HAS_YARA) arguments = QStringList{"--yara", rules_} + arguments;
    const Run run = run_report(arguments);
    QCOMPARE(run.code, 0);
    const QJsonObject report = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(report["path"].toString(), path);

    // Declared before the window and so destroyed after it. It supplies the answer to the file
    // dialog when the YARA rules are loaded below.
    lumen::ui::FakeUi fake;
    lumen::LumenWindow window;
    window.load_pe_file(path);
    // Ends the test if the file did not load; the tabs would otherwise be compared while they hold
    // nothing of the file.
    QVERIFY(window.pe_parser);

    // PE information tab.
    const QJsonObject summary = report["summary"].toObject();
    const auto file_info = fields(window.pe_info_widget->file_info_text->toPlainText());
    const uint64_t size = number(report["size"]);
    QCOMPARE(file_info["Filepath"], path);
    QCOMPARE(file_info["File Size"], QStringLiteral("%1 bytes (%2 MB)").arg(with_thousands(size), megabytes(size)));
    QCOMPARE(file_info["Compile Time"], summary["compile_time"].toString());
    QCOMPARE(file_info["Architecture"], summary["architecture"].toString());
    QCOMPARE(file_info["Subsystem"], summary["subsystem"].toString());
    const auto hashes = fields(window.pe_info_widget->hash_text->toPlainText());
    QCOMPARE(hashes["MD5"], summary["md5"].toString());
    QCOMPARE(hashes["SHA1"], summary["sha1"].toString());
    QCOMPARE(hashes["SHA256"], summary["sha256"].toString());
    const auto header = fields(window.pe_info_widget->header_text->toPlainText());
    QCOMPARE(header["Entry Point"], hex_address(number(summary["entry_point"])));
    QCOMPARE(header["Image Base"], hex_address(number(summary["image_base"])));
    QCOMPARE(header["Checksum"], hex_address(number(summary["checksum"])));
    QCOMPARE(header["Entropy"], fixed_decimals(summary["entropy"].toDouble(), 2) + " bits/byte");
    QCOMPARE(header["Likely Packed"], summary["likely_packed"].toBool() ? "YES (High Entropy)" : "NO");
    QCOMPARE(header["Digitally Signed"], summary["signed"].toBool() ? "YES" : "NO");

    // Imports and exports tables.
    const QJsonArray imports = report["imports"].toArray();
    const lumen::RecordTableModel* import_rows = window.imports_exports_widget->imports_model;
    // The tables are compared row by row, so the order has to agree as well as the contents. The
    // count goes first because the loop reads a row for each entry in the report.
    QCOMPARE(import_rows->rowCount(), imports.size());
    for (int row = 0; row < imports.size(); ++row) {
        const QJsonObject entry = imports[row].toObject();
        QCOMPARE(import_rows->text(row, 0), entry["dll"].toString());
        QCOMPARE(import_rows->text(row, 1), entry["function"].toString());
        const uint64_t address = number(entry["address"]);
        // An address of 0 is shown as N/A in the imports table, while the report keeps the number.
        QCOMPARE(import_rows->text(row, 2), address != 0 ? hex_address(address) : QStringLiteral("N/A"));
    }
    const QJsonArray exports = report["exports"].toArray();
    const lumen::RecordTableModel* export_rows = window.imports_exports_widget->exports_model;
    QCOMPARE(export_rows->rowCount(), exports.size());
    for (int row = 0; row < exports.size(); ++row) {
        const QJsonObject entry = exports[row].toObject();
        QCOMPARE(export_rows->text(row, 0), entry["name"].toString());
        QCOMPARE(export_rows->text(row, 1), QString::number(number(entry["ordinal"])));
        QCOMPARE(export_rows->text(row, 2), hex_address(number(entry["address"])));
        QCOMPARE(export_rows->text(row, 3), entry["forwarder"].toString());
    }

    // Sections and resources in the structure tree.
    const QJsonArray sections = report["sections"].toArray();
    // The sections are under the second top-level node of the tree and the resources under the
    // third. A node added before them would shift both indices.
    QTreeWidgetItem* section_nodes = window.tree->topLevelItem(1);
    QCOMPARE(section_nodes->childCount(), sections.size());
    for (int i = 0; i < sections.size(); ++i) {
        const QJsonObject section = sections[i].toObject();
        QCOMPARE(section_nodes->child(i)->text(0), section["name"].toString());
        QCOMPARE(section_nodes->child(i)->text(2), QStringLiteral("%1 bytes").arg(number(section["raw_data_size"])));
        // The flags are not taken from a column's text but from the section record that the tree
        // item carries.
        const auto record = section_nodes->child(i)->data(0, Qt::UserRole).value<lumen::SectionEntry>();
        QCOMPARE(record.characteristic_words(), section["flags"].toString());
    }
    // Each resource becomes one line of seven parts joined by '|': type, ID, size, type text, name
    // text, RVA and file offset. The same line is built from the tree and from the report, so two
    // lists of texts are all that has to be compared.
    QStringList tree_resources;
    QTreeWidgetItem* resource_groups = window.tree->topLevelItem(2);
    for (int g = 0; g < resource_groups->childCount(); ++g)
        for (int i = 0; i < resource_groups->child(g)->childCount(); ++i) {
            const QTreeWidgetItem* item = resource_groups->child(g)->child(i);
            const auto record = item->data(0, Qt::UserRole).value<lumen::ResourceEntry>();
            tree_resources.append(item->text(1) + '|' + item->text(0) + '|' + item->text(2) + '|' +
                                  item->data(1, lumen::kBesideTextRole).toString() + '|' +
                                  item->data(0, lumen::kBesideTextRole).toString() + '|' +
                                  QString::number(record.offset) + '|' +
                                  (record.file_offset ? QString::number(*record.file_offset) : "null"));
        }
    QStringList report_resources;
    for (const QJsonValue& value : report["resources"].toArray()) {
        const QJsonObject resource = value.toObject();
        // The report's offsets: the RVA (also the older "offset") and the file offset.
        QCOMPARE(resource["rva"], resource["offset"]);
        // Each arg() call fills the lowest-numbered places still open, so the calls have to stay
        // in the order of the markers.
        report_resources.append(QStringLiteral("%1|ID %2|%3 bytes|%4|%5|%6|%7")
                                    .arg(resource["type"].toString())
                                    .arg(number(resource["name"]))
                                    .arg(number(resource["size"]))
                                    .arg(resource["type_string"].toString(), resource["name_string"].toString())
                                    .arg(number(resource["rva"]))
                                    .arg(resource["file_offset"].isNull() ? QStringLiteral("null")
                                                                          : QString::number(number(resource["file_offset"]))));
    }
    // The tree groups the resources by type and the report has its own order. Sorting both sides
    // takes the order out of the comparison, while a missing or doubled entry still shows.
    tree_resources.sort();
    report_resources.sort();
    QCOMPARE(tree_resources, report_resources);

    // Strings: the count the status line gives.
    QVERIFY(window.statusBar()->currentMessage().contains(
        QStringLiteral(" - %1 strings, ").arg(report["strings"].toArray().size())));

    // Advanced analysis tab.
    const QString overlay_text = window.advanced_analysis_widget->overlay_label->text();
    if (report["overlay"].isNull()) {
        QVERIFY(overlay_text.contains("No overlay detected"));
    } else {
        const QJsonObject overlay = report["overlay"].toObject();
        const auto overlay_fields = fields(overlay_text);
        QCOMPARE(overlay_fields["Offset"], hex_address(number(overlay["offset"])));
        // Only the start of the line is compared, up to the bracket; what the window writes inside
        // the bracket is left open.
        QVERIFY(overlay_fields["Size"].startsWith(with_thousands(number(overlay["size"])) + " bytes ("));
    }
    QStringList packers;
    // Only lines that start with a bullet are names of packers; the bullet and the blank after it
    // are cut off.
    for (const QString& line : window.advanced_analysis_widget->packer_list->toPlainText().split('\n'))
        if (line.startsWith(QStringLiteral("• "))) packers.append(line.mid(2));
    QCOMPARE(QJsonArray::fromStringList(packers), report["packers"].toArray());
    const QJsonObject signature = report["signature"].toObject();
    const QString certificate_text = window.advanced_analysis_widget->cert_text->toPlainText();
    if (signature["signed"].toBool())
        QCOMPARE(fields(certificate_text)["Signer"], signature["signer"].toString());
    else
        QVERIFY(certificate_text.contains("File is NOT digitally signed"));

    // Bundle tab.
    const QJsonObject bundle = report["bundle"].toObject();
    const QJsonArray members = bundle["members"].toArray();
    const QTableView* table = window.pyinstaller_widget->files_table;
    QCOMPARE(table->model()->rowCount(), members.size());
    QCOMPARE(number(bundle["member_count"]), uint64_t(members.size()));
    for (int row = 0; row < members.size(); ++row) {
        const QJsonObject member = members[row].toObject();
        QCOMPARE(cell_text(table, row, 0), member["name"].toString());
        QCOMPARE(cell_text(table, row, 1), member["type"].toString());
        const qint64 member_size = member["size"].toInteger();
        // A size of zero or below is shown as Unknown in the table. Of the columns, 0, 1, 2 and 4
        // are compared and 3 is not.
        QCOMPARE(cell_text(table, row, 2),
                 member_size > 0 ? with_thousands(uint64_t(member_size)) + " bytes" : QStringLiteral("Unknown"));
        QCOMPARE(cell_text(table, row, 4), hex_address(uint64_t(member["position"].toInteger())));
    }
    const QString banner = window.pyinstaller_widget->info_label->text();
    if (!members.isEmpty()) QVERIFY(banner.contains("Python Version: " + bundle["python_version"].toString() + " |"));
    // The banner begins with a cross exactly when no bundle was found, so this also checks the
    // files that hold none.
    QCOMPARE(bundle["detected"].toBool(), !banner.startsWith(QStringLiteral("✗")));
    // The comparisons above would also agree if both sides found nothing. The fixed number makes
    // sure that the bundle was read.
    if (name == "bundle.exe") QCOMPARE(members.size(), 3);

    // Insights tab, once ssdeep and TLSH have followed.
    const QJsonObject insights = report["insights"].toObject();
    // The slow hashes are filled in after loading. QTRY_VERIFY keeps the event loop running and
    // tests again until the text is gone or its time is up; a plain check would see the unfinished
    // state.
    QTRY_VERIFY(!window.insights_widget->fingerprints_text->toPlainText().contains(QStringLiteral("being computed")));
    const auto fingerprints = fields(window.insights_widget->fingerprints_text->toPlainText());
    // A fingerprint in the report is either a value or the reason why there is none. The window
    // shows the reason in brackets, and this builds the same text.
    const auto fingerprint = [&](const char* key) {
        const QJsonObject value = insights[key].toObject();
        return value.contains("value") ? value["value"].toString() : "(" + value["missing"].toString() + ")";
    };
    QCOMPARE(fingerprints["imphash"], fingerprint("imphash"));
    QCOMPARE(fingerprints["Rich hash"], fingerprint("rich_hash"));
    QCOMPARE(fingerprints["ssdeep"], fingerprint("ssdeep"));
    QCOMPARE(fingerprints["TLSH"], fingerprint("tlsh"));
    QCOMPARE(fingerprints["Authenticode"], fingerprint("authenticode_sha256") + " (SHA-256 image digest)");
    const QString build = window.insights_widget->build_text->toPlainText();
    // The window says "none" exactly where the report has null, or an empty list in the case of
    // the debug directory.
    QCOMPARE(build.contains("Rich header: none"), insights["rich"].isNull());
    QCOMPARE(build.contains("TLS directory: none"), insights["tls"].isNull());
    if (!insights["tls"].isNull())
        QVERIFY(build.contains(QStringLiteral(", %1 callbacks").arg(insights["tls"]["callbacks"].toArray().size())));
    QCOMPARE(build.contains("Debug directory: none"), insights["debug"].toArray().isEmpty());
    const auto version = fields(window.insights_widget->version_text->toPlainText());
    if (insights["version"].isNull()) {
        QVERIFY(window.insights_widget->version_text->toPlainText().contains("Version resource: none"));
    } else {
        // The default given to toString() is used when the member is not a text, so a null in the
        // report matches the window's "(none)".
        QCOMPARE(version["File version"], insights["version"]["file_version"].toString("(none)"));
        QCOMPARE(version["Product version"], insights["version"]["product_version"].toString("(none)"));
    }
    const QJsonArray entropy_rows = insights["entropy"]["sections"].toArray();
    const QTableView* entropy_table = window.insights_widget->section_table;
    QCOMPARE(entropy_table->model()->rowCount(), entropy_rows.size());
    for (int row = 0; row < entropy_rows.size(); ++row) {
        QCOMPARE(cell_text(entropy_table, row, 0), entropy_rows[row]["name"].toString());
        QCOMPARE(cell_text(entropy_table, row, 2), fixed_decimals(entropy_rows[row]["entropy"].toDouble(), 2));
    }
    const QString suspicious = window.insights_widget->strings_text->toPlainText();
    for (const QJsonValue& group : insights["suspicious_strings"].toArray()) {
        // The heading has to be a whole line of the window's text. The check goes one way: each
        // group of the report is in the window, but a further group in the window would pass.
        const QString heading = QStringLiteral("%1 (%2)").arg(group["kind"].toString()).arg(group["count"].toInt());
        QVERIFY2(suspicious.split('\n').contains(heading), qPrintable(heading));
    }

    // YARA tab: the same rules, in the same order, with the same string counts.
    if (lumen::HAS_YARA) {
        // The path that the file dialog is made to return when load_rule asks for a rule file.
        fake.open_answers = QStringList{rules_};
        window.yara_widget->load_rule();
        window.yara_widget->scan_file();
        QStringList window_lines;
        // The rest of the result text is left out, so only the names of the rules and the numbers
        // of their strings are compared, in order.
        for (const QString& line : window.yara_widget->results_text->toPlainText().split('\n'))
            if (line.startsWith("Rule: ") || line.startsWith("Matched strings: ")) window_lines.append(line);
        QStringList report_lines;
        for (const QJsonValue& value : report["yara"].toArray()) {
            const QJsonObject match = value.toObject();
            report_lines.append("Rule: " + match["rule"].toString());
            // A rule that matched without strings has no count line in the window. The rule always
            // therefore adds one line and marker adds two.
            if (!match["strings"].toArray().isEmpty())
                report_lines.append(QStringLiteral("Matched strings: %1").arg(match["strings"].toArray().size()));
        }
        QCOMPARE(window_lines, report_lines);
    }
}

void ReportTest::failures_carry_the_window_message() {
    const QString missing = dir_.filePath("no such file.exe");
    // Two different reasons to fail: a file that exists but is no PE, and a path that does not
    // exist. Two paths make the output JSON lines without --jsonl.
    const Run run = run_report({text_, missing});
    QCOMPARE(run.code, 1);
    QString problem;
    const QList<QJsonObject> objects = lines_of(run.out, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(objects.size(), 2);
    lumen::ui::FakeUi fake;
    lumen::LumenWindow window;
    for (const QJsonObject& object : objects) {
        const QString path = object["path"].toString();
        // The loop takes the path from each object instead of counting on an order, so either file
        // may finish first.
        QVERIFY(path == text_ || path == missing);
        // An error object has these two members and no others. keys() returns them sorted, so the
        // expected list is in alphabetical order.
        QCOMPARE(object.keys(), (QStringList{"error", "path"}));
        // Loading the same path in the window raises its error message, and the report has to
        // carry that very text.
        window.load_pe_file(path);
        QCOMPARE(fake.last_message().title, QStringLiteral("Error"));
        QCOMPARE(object["error"].toString(), fake.last_message().text);
    }
    // The two reasons need two texts; one general message for both would have passed the
    // comparisons above.
    QVERIFY(objects[0]["error"] != objects[1]["error"]);
}

void ReportTest::exit_status_data() {
    // Words in capitals among the arguments are replaced by real paths in exit_status. Status 0
    // means that everything loaded, 1 that at least one input failed, and 2 that the run was
    // refused before any report was written. An empty stderr_has asks for nothing, since any
    // output contains the empty text.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("stderr_has");
    QTest::newRow("all load") << QStringList{"RICH", "PE64"} << 0 << "";
    QTest::newRow("one fails") << QStringList{"RICH", "TEXT"} << 1 << "";
    QTest::newRow("directory without files") << QStringList{"EMPTYDIR"} << 1 << "the directory holds no files";
    QTest::newRow("directory without files beside a file")
        << QStringList{"RICH", "EMPTYDIR"} << 1 << "the directory holds no files";
    QTest::newRow("missing path") << QStringList{"RICH", "/nonexistent/x.exe"} << 1
                                  << "/nonexistent/x.exe: no such file or directory";
    QTest::newRow("help") << QStringList{"--help"} << 0 << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "";
    QTest::newRow("no path") << QStringList{} << 2 << "no PATH given";
    QTest::newRow("unknown option") << QStringList{"--fast", "RICH"} << 2 << "unknown option --fast";
    QTest::newRow("flag with a value") << QStringList{"--strings=yes", "RICH"} << 2 << "takes no value";
    QTest::newRow("-j without a number") << QStringList{"-j", "many", "RICH"} << 2 << "-j needs a number";
    // The number is attached to the option here, the other way of writing it, and zero workers are
    // refused just as a word is.
    QTest::newRow("-j zero") << QStringList{"-j0", "RICH"} << 2 << "-j needs a number";
    QTest::newRow("-o without a file") << QStringList{"RICH", "-o"} << 2 << "option -o needs a value";
    QTest::newRow("unwritable output") << QStringList{"-o", "/nonexistent/dir/out.json", "RICH"} << 2
                                       << "cannot write /nonexistent/dir/out.json";
    if (lumen::HAS_YARA) {
        QTest::newRow("rules missing") << QStringList{"--yara", "/nonexistent.yar", "RICH"} << 2
                                       << "Failed to load YARA rule:";
        QTest::newRow("rules with a syntax error") << QStringList{"--yara", "BROKEN", "RICH"} << 2
                                                   << "The YARA rule file has a syntax error:";
        QTest::newRow("rules directory without rules") << QStringList{"--yara", "EMPTYDIR", "RICH"} << 2
                                                       << "No YARA rule files found in directory";
        QTest::newRow("rules directory all broken") << QStringList{"--yara", "BROKENDIR", "RICH"} << 2
                                                    << "All 1 rule files have syntax errors.";
        // Broken rules stop the run only when none are left to use. Here one good file remains, so
        // the run succeeds and standard error tells what was skipped.
        QTest::newRow("rules directory partly broken") << QStringList{"--yara", "MIXEDDIR", "RICH"} << 0
                                                       << "Loaded 1 rules, skipped 1 broken rules";
    }
}

void ReportTest::exit_status() {
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, stderr_has);
    // The rule files and directories are written again for each row with the same contents, so
    // every row can also be run alone.
    const QString broken = dir_.filePath("broken.yar");
    QVERIFY(write_file(broken, "rule broken { condition: nonsense( }"));
    QVERIFY(QDir().mkpath(dir_.filePath("empty")));
    QVERIFY(QDir().mkpath(dir_.filePath("broken_dir")));
    QVERIFY(write_file(dir_.filePath("broken_dir/a.yar"), "rule a { condition: ( }"));
    QVERIFY(QDir().mkpath(dir_.filePath("mixed_dir")));
    QVERIFY(write_file(dir_.filePath("mixed_dir/a.yar"), "rule a { condition: ( }"));
    QVERIFY(write_file(dir_.filePath("mixed_dir/b.yar"), "rule b { condition: true }"));
    const QMap<QString, QString> names{{"RICH", rich_},
                                       {"PE64", pe64_},
                                       {"TEXT", text_},
                                       {"BROKEN", broken},
                                       {"EMPTYDIR", dir_.filePath("empty")},
                                       {"BROKENDIR", dir_.filePath("broken_dir")},
                                       {"MIXEDDIR", dir_.filePath("mixed_dir")}};
    // Replaces only an argument that is one of the names as a whole; options and literal paths
    // pass through unchanged.
    for (QString& argument : arguments) argument = names.value(argument, argument);
    const Run run = run_report(arguments);
    QVERIFY(!run.crashed);
    QCOMPARE(run.code, code);
    QVERIFY2(run.err.contains(stderr_has.toUtf8()), run.err.constData());
    // Status 2 has to leave standard output empty, so that a program reading it does not take part
    // of a result for a whole one.
    if (code == 2) QVERIFY(run.out.isEmpty());
    // The files here are too small to hold a bundle: they simply have none.
    QVERIFY2(!run.err.contains("PyInstaller detection error"), run.err.constData());
}

void ReportTest::output_forms() {
    // One file: indented JSON, one object over many lines.
    Run run = run_report({rich_});
    QCOMPARE(run.code, 0);
    // Tells the indented form from the compact one, which has a single line break, as the --jsonl
    // case below checks.
    QVERIFY(run.out.count('\n') > 20);
    QVERIFY(run.out.endsWith("}\n"));
    QJsonParseError error{};
    const QJsonObject pretty = QJsonDocument::fromJson(run.out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(!pretty.contains("strings"));
    QCOMPARE(pretty["bundle"].toObject()["members"].toArray().size(), 0);

    // --jsonl for one file: the same object on one line.
    run = run_report({"--jsonl", rich_});
    QCOMPARE(run.out.count('\n'), 1);
    // Compared as parsed objects, so the layout may differ between the two forms but no value may.
    QCOMPARE(QJsonDocument::fromJson(run.out).object(), pretty);

    // Two files: one line each. -o writes the file and leaves standard output empty.
    const QString target = dir_.filePath("out.jsonl");
    run = run_report({"-o", target, "--no-members", bundle_, pe64_});
    QCOMPARE(run.code, 0);
    QVERIFY(run.out.isEmpty());
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString problem;
    const QList<QJsonObject> objects = lines_of(file.readAll(), &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(objects.size(), 2);
    for (const QJsonObject& object : objects) {
        const QJsonObject bundle = object["bundle"].toObject();
        // --no-members takes away only the list. Detection, the version and the count of members
        // remain, as the checks on the bundle show.
        QVERIFY(!bundle.contains("members"));
        if (object["path"] == bundle_) {
            QVERIFY(bundle["detected"].toBool());
            QCOMPARE(bundle["python_version"].toString(), QStringLiteral("3.11"));
            QCOMPARE(bundle["member_count"].toInt(), 3);
        }
    }

    // --no-insights leaves the Insights values out.
    run = run_report({"--no-insights", rich_});
    QCOMPARE(run.code, 0);
    // Read from the first, plain run: the insights are there by default, so their absence below is
    // the option's doing.
    QVERIFY(pretty.contains("insights"));
    QVERIFY(!QJsonDocument::fromJson(run.out).object().contains("insights"));

    // --strings: every string with its place; --members keeps the member list.
    run = run_report({"--strings", "--members", bundle_});
    const QJsonObject with_strings = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(with_strings["bundle"].toObject()["members"].toArray().size(), 3);
    run = run_report({"--strings", rich_});
    bool found = false;
    for (const QJsonValue& value : QJsonDocument::fromJson(run.out).object()["strings"].toArray()) {
        const QJsonObject entry = value.toObject();
        if (entry["value"] == "Hello strings") {
            found = true;
            QCOMPARE(entry["section"].toString(), QStringLiteral(".rdata"));
            QCOMPARE(entry["encoding"].toString(), QStringLiteral("ascii"));
            // The offset is counted from the start of the section and not of the file; the text is
            // the first thing in .rdata.
            QCOMPARE(entry["offset"].toInt(), 0);
        }
    }
    QVERIFY(found);
}

void ReportTest::yara_matches_name_rule_strings_and_offsets() {
    if (!lumen::HAS_YARA) QSKIP("built without libyara");
    // A rules directory: each file's rules in the namespace of its base name.
    const QString rules_dir = dir_.filePath("rules_dir");
    // The rule file is put one level down, which shows that the directory is searched in depth and
    // that the namespace is the bare file name without "sub/".
    QVERIFY(QDir().mkpath(rules_dir + "/sub"));
    QVERIFY(QFile::copy(rules_, rules_dir + "/sub/marker.yar"));
    const Run run = run_report({"--yara", rules_dir, rich_});
    QCOMPARE(run.code, 0);
    const QJsonArray matches = QJsonDocument::fromJson(run.out).object()["yara"].toArray();
    QCOMPARE(matches.size(), 2);
    const QJsonObject marker = matches[0].toObject();
    QCOMPARE(marker["rule"].toString(), QStringLiteral("marker"));
    QCOMPARE(marker["namespace"].toString(), QStringLiteral("marker.yar"));
    QCOMPARE(marker["tags"].toArray(), (QJsonArray{"report", "test"}));
    // The number and the boolean have to arrive as JSON number and boolean, not as texts.
    QCOMPARE(marker["metadata"].toArray(),
             (QJsonArray{QJsonObject{{"key", "author"}, {"value", "lumen"}}, QJsonObject{{"key", "level"}, {"value", 3}},
                         QJsonObject{{"key", "live"}, {"value", true}}}));
    const QJsonArray strings = marker["strings"].toArray();
    QCOMPARE(strings.size(), 2);
    QCOMPARE(strings[0].toObject()["identifier"].toString(), QStringLiteral("$m"));
    // Builds the image again instead of reading the file, and finds the expected offsets with a
    // plain search that owes nothing to libyara.
    const QByteArray bytes = rich_builder().build();
    QJsonArray expected;
    for (qsizetype at = bytes.indexOf(kMarker); at >= 0; at = bytes.indexOf(kMarker, at + 1))
        expected.append(QJsonObject{{"offset", at}, {"length", kMarker.size()}});
    // Guards the test itself: if the marker were lost from the builder, an empty expected list
    // could match an empty result.
    QCOMPARE(expected.size(), 2);
    QCOMPARE(strings[0].toObject()["matches"].toArray(), expected);
    // The rule asks for $mz at 0, but the report lists each place where the string occurs. The
    // single entry thus also relies on the image having no second "MZ".
    QCOMPARE(strings[1].toObject()["matches"].toArray(), (QJsonArray{QJsonObject{{"offset", 0}, {"length", 2}}}));
    QCOMPARE(matches[1].toObject()["rule"].toString(), QStringLiteral("always"));
    QCOMPARE(matches[1].toObject()["strings"].toArray(), QJsonArray());
}

void ReportTest::jsonl_lines_stay_whole_under_parallel_jobs() {
    // Files with many strings make long lines that finish at nearly the same time.
    const QString many = dir_.filePath("many");
    QVERIFY(QDir().mkpath(many));
    QByteArray text;
    // The closing NUL separates one string from the next. The quotes and the backslash have to be
    // escaped in JSON, so a line is not just a copy of the bytes.
    for (int i = 0; i < 4000; ++i) text += "string number " + QByteArray::number(i) + " \"quoted\"\\" + '\0';
    PEBuilder builder;
    builder.add_section(".rdata", text, 0x40000040);
    const QByteArray image = builder.build();
    QSet<QString> expected;
    for (int i = 0; i < 160; ++i) {
        // The number is padded to three digits, as in file007.exe.
        const QString path = many + QStringLiteral("/file%1.exe").arg(i, 3, 10, QLatin1Char('0'));
        QVERIFY(write_file(path, image));
        expected.insert(path);
    }
    // One failing file among the many, so that an error line is written between the long ones; it
    // is also the reason for the expected status 1.
    QVERIFY(write_file(many + "/not_a_pe.txt", "text"));
    expected.insert(many + "/not_a_pe.txt");
    const Run run = run_report({"-j", "8", "--jsonl", "--strings", many});
    QCOMPARE(run.code, 1);
    QString problem;
    const QList<QJsonObject> objects = lines_of(run.out, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(objects.size(), expected.size());
    QSet<QString> seen;
    for (const QJsonObject& object : objects) {
        seen.insert(object["path"].toString());
        // The section's 4,000 strings, then the DOS stub's text and the
        // section name from the headers.
        if (!object.contains("error")) QCOMPARE(object["strings"].toArray().size(), 4000 + 2);
    }
    // With the number of objects checked above, equal sets mean that each file was reported
    // exactly once: a path given twice would leave another one out.
    QCOMPARE(seen, expected);
}

void ReportTest::workers_take_the_largest_files_first() {
    // One worker reports in the order it takes the files: largest first,
    // files of one size in the order given.
    const QString sized = dir_.filePath("sized");
    QVERIFY(QDir().mkpath(sized));
    QStringList given, largest_first;
    // Sizes in KiB, written to file0 up to file4. The 40 occurs twice to test the order of files
    // of equal size.
    for (const int kib : {10, 40, 20, 40, 30}) {
        PEBuilder builder;
        builder.add_section(".text", QByteArray(kib << 10, '\xC3'));
        const QString path = sized + QStringLiteral("/file%1.exe").arg(given.size());
        QVERIFY(builder.write(path));
        given.append(path);
    }
    // By index the sizes are 0:10, 1:40, 2:20, 3:40, 4:30. The largest come first and the tie
    // keeps the order given, so the result is 1, 3, 4, 2, 0.
    largest_first = QStringList{given[1], given[3], given[4], given[2], given[0]};
    // The order has to hold with and without the insights, and the check in the loop confirms that
    // the option took effect.
    for (const QStringList& extra : {QStringList(), QStringList{"--no-insights"}}) {
        const Run run = run_report(extra + QStringList{"-j", "1", "--jsonl"} + given);
        QCOMPARE(run.code, 0);
        QString problem;
        const QList<QJsonObject> objects = lines_of(run.out, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QStringList order;
        for (const QJsonObject& object : objects) {
            order.append(object["path"].toString());
            QCOMPARE(object.contains("insights"), extra.isEmpty());
        }
        QCOMPARE(order, largest_first);
    }
}

void ReportTest::directory_walk_follows_no_links() {
    const QString root = dir_.filePath("walk");
    QVERIFY(QDir().mkpath(root + "/sub/deeper"));
    QVERIFY(QFile::copy(pe64_, root + "/a.dll"));
    QVERIFY(QFile::copy(pe64_, root + "/sub/b.dll"));
    QVERIFY(QFile::copy(pe64_, root + "/sub/deeper/c.dll"));
    QVERIFY(QFile::link(root, root + "/sub/loop"));             // a loop back to the top
    QVERIFY(QFile::link(root + "/a.dll", root + "/sub/a_link.dll"));
    QVERIFY(QFile::link(root + "/gone.dll", root + "/dangling.dll"));
    // Opening a FIFO for reading waits until something opens it for writing, which never happens
    // here. If the walk did not pass it over, the run would hang until the time limit of
    // run_report.
    QCOMPARE(::mkfifo(QFile::encodeName(root + "/pipe").constData(), 0600), 0);  // would block a reader
    const Run run = run_report({"--jsonl", root});
    QVERIFY(!run.crashed);
    // What the walk passes over is no failure: the links, the dangling one included, and the pipe
    // leave the status at 0 and get no object.
    QCOMPARE(run.code, 0);
    QString problem;
    const QList<QJsonObject> objects = lines_of(run.out, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QStringList paths;
    for (const QJsonObject& object : objects) paths.append(object["path"].toString());
    // The three files are of one size and the order of the walk is not what is tested, so the
    // paths are sorted before they are compared.
    paths.sort();
    QCOMPARE(paths, (QStringList{root + "/a.dll", root + "/sub/b.dll", root + "/sub/deeper/c.dll"}));
    // A link named on the command line is the user's choice and is read.
    const Run named = run_report({root + "/sub/a_link.dll"});
    QCOMPARE(named.code, 0);
}

void ReportTest::interrupt_keeps_whole_lines() {
    const QString many = dir_.filePath("interrupted");
    QVERIFY(QDir().mkpath(many));
    PEBuilder builder;
    // The length 15 includes the NUL, so the 2,000 copies are separate strings and not one long
    // text.
    builder.add_section(".rdata", QByteArray("some text here\0", 15).repeated(2000), 0x40000040);
    const QByteArray image = builder.build();
    // Enough files that two workers are still busy when the signal arrives; the last check of this
    // test fails if they were not.
    const int total = 1500;
    for (int i = 0; i < total; ++i) QVERIFY(write_file(many + QStringLiteral("/f%1.exe").arg(i), image));
    QProcess process;
    process.start(QStringLiteral(LUMEN_REPORT_PROGRAM), {"-j", "2", "--strings", many});
    QVERIFY(process.waitForStarted());
    QByteArray out;
    // Waits for three whole lines before the signal, so that the program is known to be in the
    // middle of its work. The check of the state ends the loop if the process stops early.
    while (out.count('\n') < 3 && process.state() == QProcess::Running) {
        process.waitForReadyRead(10000);
        out += process.readAllStandardOutput();
    }
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    QVERIFY(process.waitForFinished(60000));
    // Collects what was written between the last read and the exit; without it the output could
    // seem to end inside a line.
    out += process.readAllStandardOutput();
    // A process ended by the signal itself would count as crashed. A normal exit shows that the
    // program caught the signal, finished its line and left by itself. The status 130 is the
    // shell's convention of 128 plus the signal number, 2 for SIGINT.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    QVERIFY(process.readAllStandardError().contains("interrupted: "));
    QString problem;
    const QList<QJsonObject> objects = lines_of(out, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(objects.size() >= 3);
    // If all files had been reported, the signal would have come too late and the test would have
    // shown nothing about an interruption.
    QVERIFY(objects.size() < total);
}

void ReportTest::progress_line_only_on_a_terminal() {
    // Without a terminal, standard error holds only whole diagnostic lines, each naming its file.
    const Run plain = run_report({"-o", dir_.filePath("plain.jsonl"), rich_, pe64_, text_});
    QCOMPARE(plain.code, 1);
    // A progress line redraws itself with carriage returns, so neither these nor the rate may
    // reach a pipe or a log.
    QVERIFY(!plain.err.contains('\r') && !plain.err.contains("files/s"));
    for (const QByteArray& line : plain.err.split('\n'))
        QVERIFY2(line.isEmpty() || line.startsWith(QFile::encodeName(samples_)), line.constData());

    // On a terminal (script(1) gives the program one): files done, rate and failures.
    QProcess terminal;
    // script hands the command to a shell, hence the quotes around each path; a path that itself
    // held a single quote would break the command.
    const QString command = QStringLiteral("'%1' -o '%2' '%3' '%4' '%5'")
                                .arg(QStringLiteral(LUMEN_REPORT_PROGRAM), dir_.filePath("tty.jsonl"), rich_, pe64_, text_);
    // -q keeps script's own messages out, -e passes on the exit status of the command, which is
    // checked below, and -c gives the command. The record of the session goes to /dev/null.
    terminal.start(QStringLiteral("script"), {"-qec", command, "/dev/null"});
    QVERIFY(terminal.waitForFinished(60000));
    const QByteArray shown = terminal.readAllStandardOutput();
    QCOMPARE(terminal.exitCode(), 1);
    QVERIFY2(shown.contains("3/3 files, ") && shown.contains(" files/s, 1 failed"), shown.constData());
    QFile written(dir_.filePath("tty.jsonl"));
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The file that failed has a line in the output too, so three inputs give three lines.
    QCOMPARE(written.readAll().count('\n'), 3);
}

void ReportTest::program_links_no_widgets() {
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {"-d", QStringLiteral(LUMEN_REPORT_PROGRAM)});
    QVERIFY(readelf.waitForFinished());
    const QByteArray dynamic = readelf.readAllStandardOutput();
    // Shows that readelf ran and listed the libraries. With empty output the two negative checks
    // below would pass without proving anything.
    QVERIFY(dynamic.contains("libQt6Core"));
    QVERIFY(!dynamic.contains("libQt6Gui"));
    QVERIFY(!dynamic.contains("libQt6Widgets"));
}

// A PE in the overlay of another is listed under `carved` and written by
// --extract below DIR/<file name>/carved/, byte for byte; a second run
// replaces the file instead of writing through what is there.
void ReportTest::carved_files_are_extracted() {
    // The inner image is 64-bit and the outer one 32-bit, so the two cannot be mistaken for each
    // other.
    PEBuilder inner;
    inner.set_pe32_plus(true).add_section(".code", QByteArray(0x300, '\x90'));
    const QByteArray embedded = inner.build();
    PEBuilder outer;
    outer.add_section(".text", QByteArray(0x200, '\xC3'));
    // Sixteen filler bytes stand before the inner image, so it has to be found inside the overlay
    // and not just taken from its start.
    outer.set_overlay(QByteArray(16, 'x') + embedded);
    const QString input = dir_.filePath("dropper.exe");
    QVERIFY(outer.write(input));
    const QString target = dir_.filePath("extracted");
    // Both rounds write to the same directory; the second meets the file left by the first and has
    // to give the same path and contents.
    for (int round = 0; round < 2; ++round) {
        const Run run = run_report({"--no-insights", "--no-members", "--extract", target, input});
        QVERIFY(!run.crashed);
        QCOMPARE(run.code, 0);
        const QJsonObject object = QJsonDocument::fromJson(run.out).object();
        const QStringList violations = lumen::testing::schema_violations(object, schema());
        QVERIFY2(violations.isEmpty(), qPrintable(violations.join('\n')));
        const QJsonArray carved = object["carved"].toArray();
        QCOMPARE(carved.size(), 1);
        QCOMPARE(carved[0]["type"].toString(), QStringLiteral("PE"));
        const QJsonArray extracted = object["extracted"].toArray();
        QCOMPARE(extracted.size(), 1);
        const QString written = extracted[0]["written"].toString();
        QCOMPARE(written, target + "/dropper.exe/" + extracted[0]["item"].toString());
        QVERIFY(extracted[0]["item"].toString().startsWith("carved/"));
        QFile file(written);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Equality of the whole file checks the end as well as the start: carving too much or too
        // little would fail.
        QCOMPARE(file.readAll(), embedded);
    }
    // Without --extract there is no such member.
    const Run plain = run_report({"--no-insights", "--no-members", input});
    QVERIFY(!QJsonDocument::fromJson(plain.out).object().contains("extracted"));
}

void ReportTest::installer_and_bundle_members_are_extracted_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("NSIS installer") << "nsis";
    QTest::newRow("PyInstaller bundle") << "bundle";
}

// An NSIS installer's files and a PyInstaller bundle's members are listed
// and written by --extract below DIR/<file name>/nsis/ and bundle/, byte
// for byte, the names cleaned and split at their separators.
void ReportTest::installer_and_bundle_members_are_extracted() {
    QFETCH(QString, kind);
    // The second file has zero and high bytes, which a detour through text would damage. The names
    // have directories, so the separators have to become real subdirectories.
    const QList<std::pair<QString, QByteArray>> files = {
        {"app/main.txt", QByteArray("main member\n").repeated(300)}, {"app/lib/data.bin", QByteArray::fromHex("00ff10ee").repeated(999)}};
    QString input;
    QString expected_name;  // of the first member, as listed
    if (kind == "nsis") {
        if (QStandardPaths::findExecutable("makensis").isEmpty()) QSKIP("makensis is not installed (Debian: nsis)");
        // makensis reads its input from disk, so the two files are first written under the same
        // relative names that the script uses.
        QDir(dir_.path()).mkpath("app/lib");
        for (const auto& [name, bytes] : files) {
            QFile f(dir_.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        QFile script(dir_.filePath("members.nsi"));
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Each File line goes to the directory set by the SetOutPath before it. The two files thus
        // get different install paths, which the report has to join to the file names.
        script.write("Unicode true\nSetCompressor /SOLID lzma\nOutFile \"setup.exe\"\nInstallDir \"$TEMP\\x\"\nSection\n"
                     "SetOutPath \"$INSTDIR\\app\"\nFile \"app/main.txt\"\nSetOutPath \"$INSTDIR\\app\\lib\"\n"
                     "File \"app/lib/data.bin\"\nSectionEnd\n");
        // Closing writes out what is still buffered, so that makensis reads the whole script.
        script.close();
        QVERIFY(lumen::testing::program_succeeds("makensis", {"-V1", "members.nsi"}, dir_.path()));
        input = dir_.filePath("setup.exe");
        expected_name = "$INSTDIR\\app\\main.txt";
    } else {
        PEBuilder stub;
        stub.add_section(".text", QByteArray(0x200, '\xC3'));
        lumen::testing::ArchiveBuilder archive;
        // One member stored as it is, one deflated; the file long enough to hold a cookie.
        archive.add_member(files[0].first.toUtf8(), files[0].second);
        archive.add_member(files[1].first.toUtf8(), files[1].second, lumen::testing::MemberStorage::Raw);
        input = dir_.filePath("bundle-members.exe");
        QFile f(input);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(archive.append_to(stub.build()));
        f.close();
        expected_name = "app/main.txt";
    }
    const QString target = dir_.filePath("members-" + kind);
    // --no-members is not given here, because the list of members is compared below.
    const Run run = run_report({"--no-insights", "--extract", target, input});
    QVERIFY(!run.crashed);
    QCOMPARE(run.code, 0);
    const QJsonObject object = QJsonDocument::fromJson(run.out).object();
    const QStringList violations = lumen::testing::schema_violations(object, schema());
    QVERIFY2(violations.isEmpty(), qPrintable(violations.join('\n')));
    // The two kinds are listed in different places of the object: an installer under wrappers, a
    // bundle under its own member.
    const QJsonArray listed = kind == "nsis" ? object["wrappers"][0]["members"].toArray() : object["bundle"]["members"].toArray();
    QCOMPARE(listed.size(), files.size());
    QCOMPARE(listed[0]["name"].toString(), expected_name);
    QCOMPARE(listed[1]["size"].toInteger(), files[1].second.size());
    QStringList written;
    for (const QJsonValue& item : object["extracted"].toArray()) {
        // An item that could not be written carries an error; its text goes into the failure
        // message, so the cause can be seen.
        QVERIFY2(item["error"].isUndefined(), qPrintable(item["item"].toString() + ": " + item["error"].toString()));
        QVERIFY(item["item"].toString().startsWith(kind + "/"));
        written.append(item["written"].toString());
    }
    // The listed name keeps its backslashes, but on disk they separate directories:
    // "$INSTDIR\app\main.txt" ends up as nsis/$INSTDIR/app/main.txt, with the variable's name as a
    // plain directory.
    const QString below = target + "/" + QFileInfo(input).fileName() + "/" + kind + (kind == "nsis" ? "/$INSTDIR/" : "/");
    QCOMPARE(written, (QStringList{below + files[0].first, below + files[1].first}));
    for (qsizetype i = 0; i < files.size(); ++i) {
        QFile file(written[i]);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), files[i].second);
    }
}

void ReportTest::headers_give_the_header_fields() {
    PEBuilder b;
    b.set_dll(true).set_timestamp(1700000000).set_image_base(0x10000000);
    b.add_section(".text", QByteArray(0x300, '\xC3'));
    b.add_section(".data", QByteArray("data bytes"), 0xC0000040);
    b.add_import("KERNEL32.dll", {{"ExitProcess", {}}});
    const QString path = dir_.filePath("headers.dll");
    QVERIFY(b.write(path));
    const Run run = run_report({"--no-insights", path});
    QCOMPARE(run.code, 0);
    const QJsonObject report = QJsonDocument::fromJson(run.out).object();
    // The timestamp 1700000000 in seconds since 1970, written in UTC, so the result does not
    // depend on the time zone of the machine.
    QCOMPARE(report["summary"].toObject()["compile_time_utc"].toString(), QStringLiteral("2023-11-14T22:13:20Z"));
    const QJsonObject headers = report["headers"].toObject();
    QCOMPARE(number(headers["machine"]), uint64_t(0x14C));
    QCOMPARE(headers["machine_hex"].toString(), QStringLiteral("0x14C"));
    QCOMPARE(headers["optional_magic_hex"].toString(), QStringLiteral("0x10B"));
    QCOMPARE(headers["image_base_hex"].toString(), QStringLiteral("0x10000000"));
    QCOMPARE(number(headers["section_alignment"]), uint64_t(0x1000));
    QCOMPARE(number(headers["file_alignment"]), uint64_t(0x200));
    const QByteArray image = b.build();
    // Where the builder placed things. Sizes and addresses are compared with this instead of fixed
    // numbers, so a change in the builder's layout does not break the test.
    const lumen::testing::BuilderLayout layout = b.layout();
    QCOMPARE(number(headers["size_of_image"]), uint64_t(layout.size_of_image));
    const QJsonObject characteristics = headers["characteristics"].toObject();
    QVERIFY(characteristics["names"].toArray().contains(QStringLiteral("IMAGE_FILE_DLL")));
    QVERIFY(characteristics["names"].toArray().contains(QStringLiteral("IMAGE_FILE_EXECUTABLE_IMAGE")));
    // Writes the value in binary and counts the ones: 0x2002 has two, so two names are expected.
    // Every set bit has to give one entry.
    QCOMPARE(characteristics["names"].toArray().size(),
             QString::number(number(characteristics["value"]), 2).count(QLatin1Char('1')));
    const QJsonArray directories = headers["data_directories"].toArray();
    QCOMPARE(directories.size(), 16);
    QCOMPARE(directories[1].toObject()["name"].toString(), QStringLiteral("Import Table"));
    QCOMPARE(directories[1].toObject()["section"].toString(), QStringLiteral(".idata"));
    QCOMPARE(number(directories[1].toObject()["rva"]), uint64_t(*layout.import_directory_rva));
    // The image has no exports, so the directory with index 0 is empty and belongs to no section.
    QVERIFY(directories[0].toObject()["section"].isNull());
    // Per section: digests and entropy of the raw data as stored in the file.
    const QJsonArray sections = headers["sections"].toArray();
    // The two sections added above and the .idata section that holds the import.
    QCOMPARE(sections.size(), 3);
    // "data bytes" is 10 characters long. The digests are expected over just these bytes, without
    // the padding that may follow them in the file.
    const QByteArray data = image.mid(layout.section_raw_offsets[1], 10);
    QCOMPARE(sections[1].toObject()["name"].toString(), QStringLiteral(".data"));
    QCOMPARE(sections[1].toObject()["md5"].toString(),
             QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()));
    QCOMPARE(sections[1].toObject()["sha256"].toString(),
             QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
    // A single byte value has the probability 1, and the logarithm of 1 is 0.
    QCOMPARE(sections[0].toObject()["entropy"].toDouble(), 0.0);  // one byte value throughout
}

void ReportTest::header_name_tables_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    const QByteArray directories = R"("data_directories": ["a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","p"])";
    // Gives a complete table file in which only the two lists passed in can vary, so each row
    // built with it has one fault and the error names that fault and no other.
    auto table = [&](const QByteArray& coff, const QByteArray& file_type = {}) {
        return "{\"source\": \"s\", \"coff_characteristics\": [" + coff + "], \"dll_characteristics\": [], " +
               "\"version_file_flags\": [], \"version_file_os_high\": [], \"version_file_os_low\": [], " +
               "\"version_file_type\": [" + file_type + "], " + directories + "}";
    };
    QTest::newRow("sound") << table(R"({"bit": "0x0002", "name": "EXEC"})") << QString();
    QTest::newRow("two bits") << table(R"({"bit": "0x0003", "name": "X"})") << "\"0x0003\" is not one single bit";
    QTest::newRow("no bit") << table(R"({"bit": "0x0", "name": "X"})") << "is not one single bit";
    // "0x0002" and "0x2" are different texts for one bit, so doubles have to be found by value.
    QTest::newRow("named twice") << table(R"({"bit": "0x0002", "name": "A"}, {"bit": "0x2", "name": "B"})")
                                 << "bit 0x0002 is named twice";
    QTest::newRow("no name") << table(R"({"bit": "0x0004", "name": ""})") << "bit 0x0004 has no name";
    QTest::newRow("value named twice")
        << table({}, R"({"value": "0x1", "name": "APP"}, {"value": "0x0001", "name": "B"})")
        << "version_file_type: value 1 is named twice";
    QTest::newRow("value no number") << table({}, R"({"value": "app", "name": "APP"})") << "\"app\" is no number";
    QTest::newRow("fifteen directories")
        << QByteArray(R"({"source": "s", "coff_characteristics": [], "dll_characteristics": [],
                          "version_file_flags": [], "version_file_os_high": [], "version_file_os_low": [],
                          "version_file_type": [],
                          "data_directories": ["a","b","c","d","e","f","g","h","i","j","k","l","m","n","o"]})")
        << "15 names, not 16";
    QTest::newRow("no source") << QByteArray(R"({"coff_characteristics": []})") << "no source given";
    QTest::newRow("not JSON") << QByteArray("[1, 2") << "not a JSON object";
}

void ReportTest::header_name_tables() {
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    lumen::HeaderNames names;
    const QString found = lumen::parse_header_names(json, names);
    // An empty error stands for a table that has to be accepted. Otherwise only a part of the
    // message is compared, so its wording around that part may change.
    if (error.isEmpty()) QCOMPARE(found, QString());
    else QVERIFY2(found.contains(error), qPrintable(found));
    // The built-in tables are sound, and decode as the format defines the bits.
    QCOMPARE(lumen::header_names_error(), QString());
    const lumen::HeaderNames& built_in = lumen::header_names();
    QCOMPARE(built_in.data_directories.value(14), QStringLiteral("CLR Runtime Header"));
    // 0x8140 is 0x8000 + 0x0100 + 0x0040, three bits with names, which come out from the lowest to
    // the highest. The bit 0x0001 has no name and is kept as a hex number at the end instead of
    // being dropped.
    QCOMPARE(lumen::flag_names(built_in.dll_characteristics, 0x8140 | 0x0001),
             (QStringList{"IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "IMAGE_DLLCHARACTERISTICS_NX_COMPAT",
                          "IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE", "0x0001"}));
    // The high and the low word are decoded apart: 4 in the high word is VOS_NT and 4 in the low
    // word is VOS__WINDOWS32. A value of zero gives the one name VOS_UNKNOWN.
    QCOMPARE(lumen::version_os_names(0x00040004), (QStringList{"VOS_NT", "VOS__WINDOWS32"}));
    QCOMPARE(lumen::version_os_names(0), QStringList{"VOS_UNKNOWN"});
    QCOMPARE(lumen::value_name(built_in.version_file_type, 2), QStringLiteral("VFT_DLL"));
    // A value missing from the table is given as hex with four digits, so the reader still sees
    // the number.
    QCOMPARE(lumen::value_name(built_in.version_file_type, 6), QStringLiteral("0x0006"));
}

// The manifest's text, decoded and written a piece at a time, is written
// as the text the whole manifest decodes to, in either encoding.
void ReportTest::manifest_text_is_written_whole_data() {
    QTest::addColumn<QByteArray>("data");
    // Two encodings because the position where a piece ends can fall inside a character in either:
    // between the bytes of a UTF-8 sequence, or between the halves of a UTF-16 unit or surrogate
    // pair.
    QTest::newRow("utf-8") << lumen::testing::long_mixed_manifest(lumen::ManifestEncoding::Utf8);
    QTest::newRow("utf-16 big-endian") << lumen::testing::long_mixed_manifest(lumen::ManifestEncoding::Utf16BE);
}

void ReportTest::manifest_text_is_written_whole() {
    QFETCH(QByteArray, data);
    PEBuilder b;
    b.add_section(".text", QByteArray(64, '\xC3'));
    // The manifest is stored as an ordinary resource with the number 1, so the program has to find
    // it through the resource directory.
    b.add_resource({uint32_t(lumen::RT_MANIFEST), uint32_t(1), 1033, data});
    const QString path = dir_.filePath("manifest.exe");
    QVERIFY(b.write(path));
    const Run run = run_report({"--jsonl", path});
    QCOMPARE(run.code, 0);
    const QJsonObject report = QJsonDocument::fromJson(run.out).object();
    const QJsonObject manifest = report["insights"]["manifest"].toObject();
    // Read from the parsed manifest and not from its text, so this shows that the long document
    // was also understood.
    QCOMPARE(manifest["requested_execution_level"].toString(), QStringLiteral("asInvoker"));
    // As UTF-8, where a lone surrogate is a replacement character.
    QVERIFY(manifest["text"].toString() == QString::fromUtf8(lumen::testing::whole_manifest_text(data).toUtf8()));
}

// Supplies main() with the application object that the window tests need for their widgets. The
// moc output is included below because the class with Q_OBJECT is declared in this source file and
// not in a header.
QTEST_MAIN(ReportTest)
#include "test_report.moc"
