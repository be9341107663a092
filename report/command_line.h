// The command line of lumen-report.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace lumen::report {

struct CommandLine {
    QStringList paths;
    std::optional<QString> yara_rules;
    std::optional<QString> output;
    std::optional<QString> extract;  // the directory --extract writes below
    QStringList trust_files;  // PEM files of trusted roots, instead of the system's store
    unsigned jobs = 0;  // 0: one per core
    bool strings = false;
    bool members = true;
    bool insights = true;
    bool functions = false;
    bool relocations = false;
    bool symbols = false;
    bool dotnet_members = false;
    bool code = false;
    bool jsonl = false;
    bool help = false;
    bool version = false;
};

// `arguments` without the program name: the command line, or what is wrong with it.
std::variant<CommandLine, QString> parse_command_line(const QStringList& arguments);

QString help_text();

}  // namespace lumen::report
