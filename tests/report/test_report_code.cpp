// The report's "code" member: only with --code, valid against
// docs/report.schema.json, listing the imports the code calls with their
// call sites and callers; and the calls as evidence of the indicators.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "analysis/indicator_table.h"
#include "report/command_line.h"
#include "report/file_report.h"
#include "tests/report/json_schema.h"
#include "tests/support/code_images.h"

using lumen::report::ReportOptions;

namespace {

// Gives an empty object when the schema file cannot be opened; text that is not a JSON object ends
// the same way, since object() then returns an empty one.
QJsonObject schema() {
    QFile file(QStringLiteral(LUMEN_REPORT_SCHEMA));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Insights and members are switched off, so two reports of one file differ by `code` and the table
// alone. The table is borrowed through a pointer and has to outlive the call.
QJsonObject report(const QString& path, bool code, const lumen::IndicatorTable* table = nullptr) {
    ReportOptions options;
    options.insights = false;
    options.members = false;
    options.code = code;
    options.indicators = table;
    return QJsonDocument::fromJson(lumen::report::report_file(path, options).json).object();
}

// Takes the first entry with that name. Without one the result is an empty object, whose members
// read as "" and 0, so a missing import fails the caller's comparisons.
QJsonObject called(const QJsonObject& object, const QString& name) {
    for (const QJsonValue& import : object["code"]["imports_called"].toArray())
        if (import["name"].toString() == name) return import.toObject();
    return {};
}

QStringList caller_names(const QJsonObject& import) {
    QStringList names;
    for (const QJsonValue& caller : import["callers"].toArray()) names << caller["name"].toString();
    return names;
}

// An indicator that is not listed and one listed without evidence both give an empty array, which
// is why the caller checks the plain evidence for not being empty.
QJsonArray evidence_of(const QJsonObject& object, const QString& id) {
    for (const QJsonValue& indicator : object["indicators"].toArray())
        if (indicator["id"].toString() == id) return indicator["evidence"].toArray();
    return {};
}

}  // namespace

class TestReportCode : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Returns an empty path when the file cannot be opened or is written short. The QFile is
    // closed by its destructor on return, which flushes the bytes before the path is reported on.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
        return path;
    }

private slots:
    void code_member_only_with_the_option_and_valid() {
        const lumen::testing::X86Image image = lumen::testing::x86_image();
        const QString path = write(QStringLiteral("x86.exe"), image.bytes);
        // Without the option the key itself must be absent; a null or empty "code" would fail
        // here.
        QVERIFY(!report(path, false).contains("code"));
        for (const QString& file : {path, QStringLiteral(LUMEN_FIXTURES_DIR "/lumen64.exe")}) {
            const QJsonObject object = report(file, true);
            const QStringList violations = lumen::testing::schema_violations(object, schema());
            QVERIFY2(violations.isEmpty(), qPrintable(violations.join('\n')));
            QVERIFY(object["code"]["function_count"].toInt() > 0);
            QCOMPARE(object["code"]["functions"].toArray().size(), object["code"]["function_count"].toInt());
        }
        const QJsonObject object = report(path, true);
        const QJsonObject create_file = called(object, QStringLiteral("CreateFileW"));
        QCOMPARE(create_file["dll"].toString(), QStringLiteral("KERNEL32.dll"));
        QCOMPARE(create_file["slot"].toInt(), int(image.create_file_slot));
        QCOMPARE(create_file["call_sites"].toInt(), 2);  // the call and the thunk's jump
        // The comparison is ordered: the function making the call comes first, then the thunk,
        // named "j_" plus the DLL and the import.
        QCOMPARE(caller_names(create_file), QStringList({"entry_point", "j_KERNEL32.dll!CreateFileW"}));
        QCOMPARE(called(object, QStringLiteral("ExitProcess"))["call_sites"].toInt(), 1);
    }

    void calls_are_indicator_evidence() {
        const lumen::IndicatorTableLoad table = lumen::load_indicator_table(QStringLiteral(LUMEN_INDICATOR_TABLE));
        // Must hold before the table is dereferenced for the two reports below.
        QVERIFY(table.table);
        const QString path = write(QStringLiteral("debugger.exe"), lumen::testing::api_calls_image({"IsDebuggerPresent"}));
        const QJsonArray plain = evidence_of(report(path, false, &*table.table), QStringLiteral("antidebug.debugger_present"));
        const QJsonArray with_code = evidence_of(report(path, true, &*table.table), QStringLiteral("antidebug.debugger_present"));
        QVERIFY(!plain.isEmpty());
        // Both reports use the same table, so the code evidence must be exactly one item added
        // after the unchanged evidence of the plain report.
        QJsonArray expected = plain;
        expected.append(QJsonObject{{"kind", "code"},
                                    {"text", "KERNEL32.dll!IsDebuggerPresent called by entry_point"},
                                    {"offset", QJsonValue::Null}});
        QCOMPARE(with_code, expected);
    }

    void option_is_parsed_and_documented() {
        const auto line = lumen::report::parse_command_line({"--code", "a.exe"});
        // std::get throws if the parser returned its other alternative, so a rejected command line
        // fails the test here too.
        QVERIFY(std::get<lumen::report::CommandLine>(line).code);
        QVERIFY(!std::get<lumen::report::CommandLine>(lumen::report::parse_command_line({"a.exe"})).code);
        QVERIFY(lumen::report::help_text().contains(QStringLiteral("--code")));
    }
};

QTEST_MAIN(TestReportCode)
#include "test_report_code.moc"
