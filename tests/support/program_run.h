// Runs a program to its end for a test: its exit code and what it printed,
// standard output and standard error together.
#pragma once

#include <QString>
#include <QStringList>

namespace lumen::testing {

struct ProgramRun {
    int code = -1;  // -1 when it crashed or did not finish in time (it is then killed)
    QString output;
    bool succeeded() const { return code == 0; }
};

ProgramRun run_program(const QString& program, const QStringList& arguments, const QString& directory = {},
                       int timeout_ms = 120000);

// run_program(), with a warning naming the program and its output when it
// does not succeed.
bool program_succeeds(const QString& program, const QStringList& arguments, const QString& directory = {});

}  // namespace lumen::testing
