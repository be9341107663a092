/*
 * Starts a child process, blocks until it ends or the time limit passes, and reduces the outcome
 * to an exit code and text, which program_succeeds() turns into a bool, logging the output on
 * failure.
 */
#include "tests/support/program_run.h"

#include <QProcess>
#include <QtGlobal>

namespace lumen::testing {

ProgramRun run_program(const QString& program, const QStringList& arguments, const QString& directory,
                       int timeout_ms) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!directory.isEmpty()) process.setWorkingDirectory(directory);
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        // kill() only requests the end; this second wait lets the process go, so readAll() also
        // gets what it printed before.
        process.waitForFinished();
        run.output = QString::fromLocal8Bit(process.readAll()) + QStringLiteral("\n(did not finish in time)");
        return run;
    }
    // After a crash exitCode() means nothing, so code keeps -1.
    if (process.exitStatus() == QProcess::NormalExit) run.code = process.exitCode();
    run.output = QString::fromLocal8Bit(process.readAll());
    return run;
}

bool program_succeeds(const QString& program, const QStringList& arguments, const QString& directory) {
    const ProgramRun run = run_program(program, arguments, directory);
    if (!run.succeeded())
        qWarning("%s %s failed: %s", qPrintable(program), qPrintable(arguments.join(QLatin1Char(' '))),
                 qPrintable(run.output));
    return run.succeeded();
}

}  // namespace lumen::testing
