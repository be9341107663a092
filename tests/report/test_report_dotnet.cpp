// The report's "dotnet" member: null for a native file, the metadata's
// facts for an assembly mcs compiles, its lists only with --dotnet-members,
// every object valid against docs/report.schema.json.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "analysis/typeref_hash.h"
#include "model/pe_parser.h"
#include "report/command_line.h"
#include "report/file_report.h"
#include "tests/report/json_schema.h"
#include "tests/support/csharp_fixture.h"

using lumen::report::ReportOptions;

namespace {

// Gives an empty object when the file cannot be opened. initTestCase checks for that once, so the
// tests do not validate against an empty schema.
QJsonObject schema() {
    QFile file(QStringLiteral(LUMEN_REPORT_SCHEMA));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Insights and the general members stay off; `members` switches just the lists inside "dotnet".
QJsonObject report(const QString& path, bool members) {
    ReportOptions options;
    options.insights = false;
    options.members = false;
    options.dotnet_members = members;
    const lumen::report::FileReport out = lumen::report::report_file(path, options);
    return QJsonDocument::fromJson(out.json).object();
}

// The texts of member `field` of each object of `array`.
QStringList texts_of(const QJsonValue& array, const char* field) {
    QStringList texts;
    // An element without the field, or with one that is not a string, adds an empty text, so the
    // list keeps one text per element. A value that is not an array gives an empty list.
    for (const QJsonValue& item : array.toArray()) texts << item.toObject().value(QLatin1String(field)).toString();
    return texts;
}

}  // namespace

class TestReportDotnet : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Path of the compiled assembly. It stays empty when mcs is missing, and assembly_facts()
    // skips on that.
    QString program_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(!schema().isEmpty());
        // Returning here instead of failing leaves the native file and command line tests to run
        // on machines without the compiler.
        if (lumen::testing::mcs_program().isEmpty()) return;
        const QString out = dir_.filePath("fixture.exe");
        QVERIFY(lumen::testing::compile_csharp_fixture(
            "program.cs", out, lumen::testing::csharp_program_arguments(dir_.filePath("payload.bin"))));
        program_ = out;
    }

    void native_file_has_null() {
        const QJsonObject object = report(QStringLiteral(LUMEN_FIXTURES_DIR "/lumen32.exe"), true);
        QVERIFY(object.contains("dotnet"));
        // A missing key reads as undefined, not null, so the member has to be present with an
        // explicit null.
        QVERIFY(object.value("dotnet").isNull());
        const QStringList violations = lumen::testing::schema_violations(object, schema());
        QVERIFY2(violations.isEmpty(), qPrintable(violations.join('\n')));
    }

    // What an analyst reads, with and without the lists; valid either way.
    void assembly_facts_data() {
        QTest::addColumn<bool>("members");
        QTest::newRow("counts only") << false;
        QTest::newRow("with --dotnet-members") << true;
    }
    void assembly_facts() {
        if (program_.isEmpty()) QSKIP("mcs (Debian package mono-mcs) is not installed; the C# fixture cannot be built");
        QFETCH(bool, members);
        const QJsonObject object = report(program_, members);
        const QStringList violations = lumen::testing::schema_violations(object, schema());
        QVERIFY2(violations.isEmpty(), qPrintable(violations.join('\n')));
        const QJsonObject dotnet = object.value("dotnet").toObject();
        QCOMPARE(dotnet.value("runtime").toString(), QStringLiteral("v4.0.30319 (CLR header 2.5)"));
        QCOMPARE(dotnet.value("assembly").toObject().value("name").toString(), QStringLiteral("fixture"));
        QCOMPARE(dotnet.value("assembly").toObject().value("version").toString(), QStringLiteral("5.6.7.8"));
        QVERIFY(dotnet.value("clr").toObject().value("flag_names").toArray().contains(QStringLiteral("IL only")));
        // A metadata token carries its table number in the top byte, and 0x06 is the MethodDef
        // table: 0x06000001 >> 24 gives 0x06. The entry point is thus a managed method.
        QCOMPARE(dotnet.value("clr").toObject().value("entry_point_token").toInteger() >> 24, 0x06);
        // The CLR header uses one field for either a managed token or a native entry point's RVA,
        // so with a token present the RVA must be null.
        QVERIFY(dotnet.value("clr").toObject().value("entry_point_rva").isNull());
        QVERIFY(texts_of(dotnet.value("metadata_root").toObject().value("streams"), "name").contains("#US"));
        QVERIFY(texts_of(dotnet.value("attributes"), "value").contains("Confuser v1.9"));
        const QJsonObject counts = dotnet.value("counts").toObject();
        QCOMPARE(counts.value("pinvokes").toInt(), 1);
        QCOMPARE(counts.value("resources").toInt(), 1);
        QCOMPARE(counts.value("assembly_refs").toInt(), 2);
        // The TypeRef hash is the document's, and imphash is not it.
        lumen::PEParser document(program_);
        // The expected hash is worked out from the same file through the parser, apart from the
        // report.
        QCOMPARE(dotnet.value("typeref_hash").toString(), lumen::typeref_hash(document.dotnet()->metadata()));
        // 64 hex digits are the 32 bytes of a SHA-256; the length also rules out that the two
        // sides agreed on an empty text.
        QCOMPARE(dotnet.value("typeref_hash").toString().size(), 64);

        // The counts above are checked in both rows, while these six keys must be present exactly
        // when the lists were asked for.
        for (const char* list : {"assembly_refs", "types", "member_refs", "pinvokes", "resources", "user_strings"})
            QCOMPARE(dotnet.contains(QLatin1String(list)), members);
        // What follows reads the lists, which the row with counts only does not have.
        if (!members) return;
        QVERIFY(texts_of(dotnet.value("member_refs"), "name").contains("System.Net.WebClient::DownloadString"));
        // Compares the whole list, so it also confirms the count of one P/Invoke checked above.
        QCOMPARE(texts_of(dotnet.value("pinvokes"), "entry_point"), QStringList{"GetModuleHandle"});
        QCOMPARE(texts_of(dotnet.value("pinvokes"), "dll"), QStringList{"kernel32.dll"});
        QVERIFY(texts_of(dotnet.value("user_strings"), "value").contains("http://example.invalid/payload"));
        // Index 0 is enough because the count above is already known to be 1.
        const QJsonObject resource = dotnet.value("resources").toArray().at(0).toObject();
        QCOMPARE(resource.value("name").toString(), QStringLiteral("payload.bin"));
        QCOMPARE(resource.value("size").toInt(), int(lumen::testing::csharp_payload().size()));
        QCOMPARE(resource.value("location").toString(), QStringLiteral("embedded"));
        // The payload lies at the file offset given.
        QFile file(program_);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The offset is used directly in the file, so it must point at the payload's first byte,
        // past any length stored in front of it.
        QVERIFY(file.seek(resource.value("file_offset").toInteger()));
        QCOMPARE(file.read(resource.value("size").toInt()), lumen::testing::csharp_payload());
        // A nested type names its enclosing type; methods carry their IL size.
        bool nested = false, sized = false;
        // The type may stand anywhere in the list, so the findings are kept in flags and checked
        // after the loop; a type or method that is not found leaves its flag false and fails the
        // test.
        for (const QJsonValue& type : dotnet.value("types").toArray()) {
            const QJsonObject t = type.toObject();
            if (t.value("full_name").toString() == "Sample.Outer/Inner") {
                nested = t.value("enclosing").toString() == "Sample.Outer";
                for (const QJsonValue& m : t.value("methods").toArray())
                    if (m.toObject().value("name").toString() == "Twice") sized = m.toObject().value("il_size").toInt() > 0;
            }
        }
        QVERIFY(nested);
        QVERIFY(sized);
    }

    void command_line_option_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("members");
        QTest::newRow("default") << QStringList{"a.exe"} << false;
        QTest::newRow("given") << QStringList{"--dotnet-members", "a.exe"} << true;
    }
    void command_line_option() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, members);
        const auto parsed = lumen::report::parse_command_line(arguments);
        // Checked before std::get, which would throw on the other alternative instead of reporting
        // a plain failure.
        QVERIFY(std::holds_alternative<lumen::report::CommandLine>(parsed));
        QCOMPARE(std::get<lumen::report::CommandLine>(parsed).dotnet_members, members);
        QVERIFY(lumen::report::help_text().contains(QStringLiteral("--dotnet-members")));
        // The option is a switch without a value, so "=1" must make the parser return its QString
        // alternative and no CommandLine.
        QVERIFY(std::holds_alternative<QString>(lumen::report::parse_command_line({"--dotnet-members=1", "a.exe"})));
    }
};

QTEST_GUILESS_MAIN(TestReportDotnet)
#include "test_report_dotnet.moc"
