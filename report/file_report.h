// The whole analysis of one file as one JSON object: what the window's tabs
// (Insights included) show for it, with numbers as JSON numbers and texts as the window writes
// them. A file that does not load gives {"path", "error"} with the message
// the window shows.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "analysis/indicator_table.h"
#include "engines/yara_engine.h"

namespace lumen {
class PEParser;
}  // namespace lumen

namespace lumen::report {

struct ReportOptions {
    bool pretty = false;                     // indented, else one line
    bool strings = false;                    // the strings list
    bool members = true;                     // the bundle member list
    bool insights = true;                    // the Insights tab's values
    bool functions = false;                  // the exception directory's function list
    bool relocations = false;                // every base relocation entry
    bool symbols = false;                    // the COFF symbol list
    bool dotnet_members = false;             // the .NET metadata's lists
    bool code = false;                       // the code analysis
    const yara::RuleSet* rules = nullptr;    // scan with these when set
    QString extract_directory;               // carved files are written below it when set
    QStringList trust_files;                 // trusted roots (PEM); none: the system's store
    const IndicatorTable* indicators = nullptr;  // the indicators' table; none: an empty list
};

struct FileReport {
    QByteArray json;  // ending with a line break
    bool loaded = false;
};

FileReport report_file(const QString& path, const ReportOptions& options);
// The object of a document already loaded (one loaded from bytes among
// them), ending with a line break.
QByteArray report_document(const PEParser& document, const ReportOptions& options);

}  // namespace lumen::report
