/*
 * Finds the mcs compiler on the PATH, runs it on one fixture source and reports the outcome as a
 * bool. For the program with an embedded resource, csharp_program_arguments() must come first: it
 * writes the payload file that the returned -resource argument makes mcs read.
 */
#include "tests/support/csharp_fixture.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtGlobal>

namespace lumen::testing {

QString mcs_program() { return QStandardPaths::findExecutable(QStringLiteral("mcs")); }

bool compile_csharp_fixture(const QString& source_name, const QString& out, const QStringList& extra) {
    const QString mcs = mcs_program();
    const QString source = QStringLiteral(LUMEN_PROJECT_DIR "/tests/dotnet/fixtures/") + source_name;
    if (mcs.isEmpty() || !QFile::exists(source)) return false;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(mcs, QStringList{QStringLiteral("-out:") + out} + extra + QStringList{source});
    // waitForFinished() also returns false if mcs never started; the limit is 120000 ms, two
    // minutes.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("mcs failed on %s: %s", qPrintable(source_name), process.readAll().constData());
        return false;
    }
    return QFile::exists(out);
}

// The explicit length keeps the zero byte: 13 text characters and 3 more bytes make 16.
QByteArray csharp_payload() { return QByteArray("LUMEN-PAYLOAD\x00\x01\x02", 16); }

QStringList csharp_program_arguments(const QString& payload_path) {
    QFile payload(payload_path);
    if (!payload.open(QIODevice::WriteOnly)) return {};
    payload.write(csharp_payload());
    payload.close();
    return {QStringLiteral("-resource:%1,payload.bin").arg(payload_path)};
}

}  // namespace lumen::testing
