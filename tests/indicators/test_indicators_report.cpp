// `indicators` in lumen-report's objects, from the program itself: what an
// injecting image gives, the schema, and a program whose data file is
// broken, which says why once and reports every file without indicators.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/indicators/indicators_test_support.h"
#include "tests/report/json_schema.h"
#include "tests/support/csharp_fixture.h"

using namespace lumen::testing;

namespace {

// The defaults describe a run that gave no result: -1 differs from the 0 the tests expect, so such
// a run fails at their first comparison.
struct Run {
    int exit_code = -1;
    QJsonObject object;
    QString errors;
};

// Runs the program to its end and collects its exit code, its standard output parsed as JSON and
// its standard error. Output that isn't a JSON object gives an empty object rather than an error
// here, so it shows up in the callers' checks.
Run run_report(const QString& program, const QString& file, const QStringList& options = {}) {
    QProcess process;
    process.start(program, options + QStringList{file});
    Run run;
    // False after 60 seconds, and also when the program could not be started. Leaving here
    // destroys the QProcess, which kills a process still running.
    if (!process.waitForFinished(60000)) return run;
    run.exit_code = process.exitCode();
    run.object = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// An image whose code is nothing but one-byte returns, so none of the three imports is ever
// called: the import table alone has to fire the rule. The order of the names is the order in
// which the first test expects the evidence.
QByteArray injecting_image() {
    PEBuilder b;
    b.set_timestamp(0x5F000000);
    b.add_section(".text", QByteArray(0x80, char(0xC3)));
    b.add_import("KERNEL32.dll", {{"VirtualAllocEx", {}}, {"WriteProcessMemory", {}}, {"CreateRemoteThread", {}}});
    return b.build();
}

}  // namespace

class TestIndicatorsReport : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    // Gives the path, or an empty string if the file can't be opened or is written short. The file
    // is closed on return, so its bytes are flushed before a program reads it.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
        return path;
    }

private slots:
    void injecting_image_has_its_capability() {
        const Run run = run_report(QStringLiteral(LUMEN_REPORT_PROGRAM), write("inject.exe", injecting_image()));
        QCOMPARE(run.exit_code, 0);
        // Exit code 0 doesn't show that the table was loaded, as the broken-table test below also
        // expects 0. Checking the errors first makes a failure print the reason instead of just an
        // empty list.
        QVERIFY2(!run.errors.contains(QLatin1String("indicators unavailable")), qPrintable(run.errors));
        const QJsonArray indicators = run.object["indicators"].toArray();
        QVERIFY(!indicators.isEmpty());
        // The test fixes the position too: the injection rule has to be the first indicator of the
        // report.
        const QJsonObject first = indicators[0].toObject();
        QCOMPARE(first["id"].toString(), QStringLiteral("injection.remote_thread"));
        QCOMPARE(first["kind"].toString(), QStringLiteral("capability"));
        QCOMPARE(first["technique"].toString(), QStringLiteral("T1055"));
        QCOMPARE(first["severity"].toString(), QStringLiteral("high"));
        QStringList evidence;
        for (const QJsonValue& e : first["evidence"].toArray()) {
            QCOMPARE(e.toObject()["kind"].toString(), QStringLiteral("import"));
            QVERIFY(e.toObject()["offset"].isNull());
            evidence << e.toObject()["text"].toString();
        }
        QCOMPARE(evidence, (QStringList{"KERNEL32.dll!VirtualAllocEx", "KERNEL32.dll!WriteProcessMemory",
                                        "KERNEL32.dll!CreateRemoteThread"}));
        const QJsonObject schema =
            QJsonDocument::fromJson(read_whole(QStringLiteral(LUMEN_REPORT_SCHEMA))).object();
        // The whole report is held against the schema, not just its indicators.
        const QStringList violations = schema_violations(run.object, schema);
        QVERIFY2(violations.isEmpty(), qPrintable(violations.join(QLatin1Char('\n'))));
    }

    // A managed file's evidence has its kind and the token of its row, the
    // row of the list the report's .NET member lists give.
    void managed_evidence_names_its_row_data() {
        // The list column is the key under "dotnet" that holds the rows, and table is the metadata
        // table number expected in the token's top byte: 0x1C for ImplMap, 0x0A for MemberRef.
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("table");
        QTest::newRow("P/Invoke") << "injector.cs" << "P/Invoke" << "pinvokes" << 0x1C;
        QTest::newRow("member reference") << "downloader.cs" << "member reference" << "member_refs" << 0x0A;
    }
    void managed_evidence_names_its_row() {
        QFETCH(QString, fixture);
        QFETCH(QString, kind);
        QFETCH(QString, list);
        QFETCH(int, table);
        const QString program = dir.filePath(QFileInfo(fixture).baseName() + QStringLiteral(".exe"));
        if (!QFile::exists(program) && !compile_csharp_fixture(fixture, program))
            QSKIP("mcs (Debian package mono-mcs) is not installed; the C# fixture cannot be built");
        // The option asks for the member lists, without which there would be no rows to look the
        // tokens up in.
        const Run run = run_report(QStringLiteral(LUMEN_REPORT_PROGRAM), program, {QStringLiteral("--dotnet-members")});
        QCOMPARE(run.exit_code, 0);
        const QJsonArray rows = run.object["dotnet"].toObject()[list].toArray();
        qsizetype seen = 0;
        for (const QJsonValue& indicator : run.object["indicators"].toArray()) {
            for (const QJsonValue& value : indicator.toObject()["evidence"].toArray()) {
                const QJsonObject e = value.toObject();
                // Evidence of another kind must carry no token at all.
                if (e["kind"].toString() != kind) {
                    QVERIFY(!e.contains("token"));
                    continue;
                }
                ++seen;
                const qint64 token = e["token"].toInteger();
                QCOMPARE(int(token >> 24), table);
                // Rows count from 1 and the JSON array from 0: token 0x1C000002 is row 2 and so
                // rows[1].
                const qint64 row = token & 0xFFFFFF;
                QVERIFY(row >= 1 && row <= rows.size());
                const QJsonObject named = rows[row - 1].toObject();
                const QString text = e["text"].toString();
                // The second word of a P/Invoke text is the library and entry point: "P/Invoke
                // kernel32.dll!CreateRemoteThread (Native::StartThread)" gives
                // "kernel32.dll!CreateRemoteThread". For a member reference the added parenthesis
                // keeps a longer name with the same beginning from matching.
                if (list == QLatin1String("pinvokes"))
                    QCOMPARE(text.section(QLatin1Char(' '), 1, 1),
                             named["dll"].toString() + QLatin1Char('!') + named["entry_point"].toString());
                else
                    QVERIFY2(text.startsWith(named["name"].toString() + QLatin1Char('(')), qPrintable(text));
            }
        }
        // Without this count the test would pass when no evidence of the wanted kind was reported,
        // since the loops would have compared nothing.
        QVERIFY(seen > 0);
        const QJsonObject schema = QJsonDocument::fromJson(read_whole(QStringLiteral(LUMEN_REPORT_SCHEMA))).object();
        const QStringList violations = schema_violations(run.object, schema);
        QVERIFY2(violations.isEmpty(), qPrintable(violations.join(QLatin1Char('\n'))));
    }

    void broken_data_file_reports_without_indicators() {
        // The program beside a data file that fails validation.
        const QString program = dir.filePath(QStringLiteral("lumen-report"));
        QVERIFY(QFile::copy(QStringLiteral(LUMEN_REPORT_PROGRAM), program));
        // Adds the owner's execute bit to whatever the copy has, so that it can be started.
        QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));
        QByteArray broken = read_whole(QStringLiteral(LUMEN_INDICATOR_TABLE));
        // The table stays well-formed JSON and just the ID becomes too short, so it is the
        // validation that refuses it, not the parser. With the quotes in the pattern, a longer ID
        // such as "T1055.001" would be left alone.
        broken.replace("\"T1055\"", "\"T105\"");
        QVERIFY(!write(QStringLiteral("indicators.json"), broken).isEmpty());
        // The same image gives an indicator in the first test, so an empty list here comes from
        // the table and not from the file.
        const Run run = run_report(program, write("inject2.exe", injecting_image()));
        QCOMPARE(run.exit_code, 0);
        QVERIFY2(run.errors.contains(QLatin1String("indicators unavailable: ")), qPrintable(run.errors));
        QVERIFY2(run.errors.contains(QLatin1String("technique \"T105\" is not an ATT&CK technique ID")), qPrintable(run.errors));
        // Checked apart from emptiness, because toArray() also gives an empty array when the key
        // is missing.
        QVERIFY(run.object["indicators"].isArray());
        QVERIFY(run.object["indicators"].toArray().isEmpty());
        QVERIFY(!run.object["sections"].toArray().isEmpty());  // the rest of the report is there
    }
};

// No GUI is needed: a QCoreApplication is enough for QProcess.
QTEST_GUILESS_MAIN(TestIndicatorsReport)
#include "test_indicators_report.moc"
