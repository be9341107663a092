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

using namespace lumen::testing;

namespace {

struct Run {
    int exit_code = -1;
    QJsonObject object;
    QString errors;
};

Run run_report(const QString& program, const QString& file) {
    QProcess process;
    process.start(program, {file});
    Run run;
    if (!process.waitForFinished(60000)) return run;
    run.exit_code = process.exitCode();
    run.object = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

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
        QVERIFY2(!run.errors.contains(QLatin1String("indicators unavailable")), qPrintable(run.errors));
        const QJsonArray indicators = run.object["indicators"].toArray();
        QVERIFY(!indicators.isEmpty());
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
        const QStringList violations = schema_violations(run.object, schema);
        QVERIFY2(violations.isEmpty(), qPrintable(violations.join(QLatin1Char('\n'))));
    }

    void broken_data_file_reports_without_indicators() {
        // The program beside a data file that fails validation.
        const QString program = dir.filePath(QStringLiteral("lumen-report"));
        QVERIFY(QFile::copy(QStringLiteral(LUMEN_REPORT_PROGRAM), program));
        QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));
        QByteArray broken = read_whole(QStringLiteral(LUMEN_INDICATOR_TABLE));
        broken.replace("\"T1055\"", "\"T105\"");
        QVERIFY(!write(QStringLiteral("indicators.json"), broken).isEmpty());
        const Run run = run_report(program, write("inject2.exe", injecting_image()));
        QCOMPARE(run.exit_code, 0);
        QVERIFY2(run.errors.contains(QLatin1String("indicators unavailable: ")), qPrintable(run.errors));
        QVERIFY2(run.errors.contains(QLatin1String("technique \"T105\" is not an ATT&CK technique ID")), qPrintable(run.errors));
        QVERIFY(run.object["indicators"].isArray());
        QVERIFY(run.object["indicators"].toArray().isEmpty());
        QVERIFY(!run.object["sections"].toArray().isEmpty());  // the rest of the report is there
    }
};

QTEST_GUILESS_MAIN(TestIndicatorsReport)
#include "test_indicators_report.moc"
