// Managed fixtures compiled at test time with the C# compiler Debian ships
// (mcs, package mono-mcs), from the sources in tests/dotnet/fixtures.
#pragma once

#include <QString>
#include <QStringList>

namespace lumen::testing {

// The path of mcs, or empty when it is not installed.
QString mcs_program();

// Compiles tests/dotnet/fixtures/`source_name` into `out` with `extra`
// arguments (e.g. "-target:library"); true when `out` was written. What
// mcs printed on a failure goes out as a warning.
bool compile_csharp_fixture(const QString& source_name, const QString& out, const QStringList& extra = {});

// The payload that the console fixture embeds as its resource
// "payload.bin" when compiled with csharp_program_arguments().
QByteArray csharp_payload();
// The arguments that embed csharp_payload(), written to `payload_path` first.
QStringList csharp_program_arguments(const QString& payload_path);

}  // namespace lumen::testing
