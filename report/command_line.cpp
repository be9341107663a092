/*
 * Turns the argument list into a `CommandLine` and holds the help text that describes it. Parsing
 * is one pass from left to right: each argument is sorted into path or option, an option is split
 * from any attached value, and the result is stored in the matching field. The first mistake ends
 * the pass and its message is returned in place of the settings. Nothing is opened or checked on
 * disk here, so paths and file names are passed on as typed.
 */
#include "report/command_line.h"

namespace lumen::report {

// The options and defaults in this text are kept by hand. A new option in `parse_command_line`, or
// a changed initial value in `CommandLine`, needs the same change here.
QString help_text() {
    return QStringLiteral(
        "Usage: lumen-report [options] PATH...\n"
        "\n"
        "Writes the analysis of each PE file as JSON: one object per file. A PATH that\n"
        "is a directory stands for every regular file below it (symbolic links inside\n"
        "it are not followed).\n"
        "\n"
        "Options:\n"
        "  --yara RULES   scan with the rules of a rule file, or of every .yar/.yara\n"
        "                 file under a directory\n"
        "  --strings      include the strings list (off by default)\n"
        "  --members      include the member lists of the bundle, carved archives\n"
        "                 and NSIS installers (on by default)\n"
        "  --no-members   leave the member lists out\n"
        "  --no-insights  leave the Insights values out (their fuzzy hashes take\n"
        "                 most of the time of a small file)\n"
        "  --functions    include the exception directory's function list\n"
        "  --relocations  include every base relocation entry\n"
        "  --symbols      include the COFF symbol list\n"
        "  --extract DIR  write every file carved from each PATH below\n"
        "                 DIR/<file name>/carved/, an NSIS installer's files below\n"
        "                 nsis/ and a PyInstaller bundle's members below bundle/,\n"
        "                 and list what was written\n"
        "  --trust PEM    check signature chains against the roots in PEM instead\n"
        "                 of the system's trust store (may be given more than once)\n"
        "  --dotnet-members\n"
        "                 include the .NET metadata's lists (assembly references,\n"
        "                 types and methods, member references, P/Invoke,\n"
        "                 managed resources, user strings)\n"
        "  --code         include the code analysis: every function found from the\n"
        "                 image's start points, the imports the code calls with\n"
        "                 their callers, and the analysis' notes\n"
        "  -j N           report N files in parallel (default: one per core)\n"
        "  --jsonl        one compact object per line, in the order files finish;\n"
        "                 the default for more than one file, else indented JSON\n"
        "  -o FILE        write to FILE instead of standard output\n"
        "  --version      print the version and exit\n"
        "  --help         print this help and exit\n"
        "\n"
        "Exit status: 0 every file reported, 1 some files failed to load (they are\n"
        "reported with an \"error\" member), 2 bad usage, unreadable rules or an\n"
        "unwritable output, 130 interrupted.\n");
}

// Paths and `--trust` files add up over repeated options. For the other options that take a value,
// the last one given replaces those before it.
std::variant<CommandLine, QString> parse_command_line(const QStringList& arguments) {
    CommandLine line;
    bool options_end = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // A lone "-" counts as a path, and so does an empty argument. This test comes before the
        // one for "--", so after a first "--" everything is a path, even a second "--".
        if (options_end || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            line.paths.append(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            options_end = true;
            continue;
        }
        // An option's value: "--name=value", "-jN", or the next argument.
        QString name = argument;
        std::optional<QString> attached;
        if (argument.startsWith(QLatin1String("--"))) {
            // The split is at the first equals sign, so "--yara=a=b" gives the value "a=b".
            // "--yara=" attaches an empty value, which still counts as given and keeps the next
            // argument from being taken.
            if (const qsizetype equals = argument.indexOf(QLatin1Char('=')); equals > 0) {
                name = argument.left(equals);
                attached = argument.mid(equals + 1);
            }
        } else if (argument.size() > 2) {
            // Short options are one letter, and the rest is the value: "-j8" becomes "-j" and "8",
            // while "-o=x" gives the value "=x". A bare "-j" has size 2 and keeps `attached`
            // unset.
            name = argument.left(2);
            attached = argument.mid(2);
        }
        // Taking the next argument moves `i` on, so the loop does not see it again as a path or
        // option; call this at most once per option. The next argument is taken whatever it looks
        // like: "-o --jsonl" names a file "--jsonl".
        auto value = [&]() -> std::optional<QString> {
            if (attached) return attached;
            if (i + 1 < arguments.size()) return arguments[++i];
            return std::nullopt;
        };
        // Each name listed here needs its own branch below, except "-j", which is handled by the
        // final else. A name added here alone would have its value parsed as a number of jobs.
        const bool takes_value = name == QLatin1String("--yara") || name == QLatin1String("-j") ||
                                 name == QLatin1String("-o") || name == QLatin1String("--extract") ||
                                 name == QLatin1String("--trust");
        // Catches a value on an option that has no use for one, before the name itself is checked.
        // "--strings=1" is told that it takes no value; for a short form such as "-hx" the whole
        // argument is reported as unknown.
        if (!takes_value && attached) {
            if (argument.startsWith(QLatin1String("--"))) return QStringLiteral("option %1 takes no value").arg(name);
            return QStringLiteral("unknown option %1").arg(argument);
        }
        if (takes_value) {
            const std::optional<QString> given = value();
            if (!given) return QStringLiteral("option %1 needs a value").arg(name);
            if (name == QLatin1String("--yara")) {
                line.yara_rules = *given;
            } else if (name == QLatin1String("-o")) {
                line.output = *given;
            } else if (name == QLatin1String("--extract")) {
                // An empty value can come from "--extract=" or from an empty argument, and it is
                // refused because this option needs a directory to write below.
                if (given->isEmpty()) return QStringLiteral("option --extract needs a directory");
                line.extract = *given;
            } else if (name == QLatin1String("--trust")) {
                line.trust_files.append(*given);
            } else {
                bool number = false;
                const uint jobs = given->toUInt(&number);
                // `number` is false when the text is not an unsigned integer. A typed 0 is refused
                // as well, since 0 in `jobs` already means that no number was given.
                if (!number || jobs == 0 || jobs > 1024)
                    return QStringLiteral("-j needs a number of files from 1 to 1024, not \"%1\"").arg(*given);
                line.jobs = jobs;
            }
        } else if (name == QLatin1String("--strings")) {
            line.strings = true;
        } else if (name == QLatin1String("--members")) {
            line.members = true;
        } else if (name == QLatin1String("--no-members")) {
            // Shares one field with `--members`, so whichever of the two comes last decides.
            line.members = false;
        } else if (name == QLatin1String("--no-insights")) {
            line.insights = false;
        } else if (name == QLatin1String("--functions")) {
            line.functions = true;
        } else if (name == QLatin1String("--relocations")) {
            line.relocations = true;
        } else if (name == QLatin1String("--symbols")) {
            line.symbols = true;
        } else if (name == QLatin1String("--dotnet-members")) {
            line.dotnet_members = true;
        } else if (name == QLatin1String("--code")) {
            line.code = true;
        } else if (name == QLatin1String("--jsonl")) {
            line.jsonl = true;
        } else if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            line.help = true;
        } else if (name == QLatin1String("--version")) {
            line.version = true;
        } else {
            return QStringLiteral("unknown option %1").arg(argument);
        }
    }
    // Checked after the loop, so a path may stand before or after the options. Help and version
    // need no path, but a bad option elsewhere on the line still ends in its error, even beside
    // `--help`.
    if (!line.help && !line.version && line.paths.isEmpty()) return QStringLiteral("no PATH given");
    return line;
}

}  // namespace lumen::report
