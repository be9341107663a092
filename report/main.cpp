// lumen-report: the analysis of PE files as JSON, without a window.
#include <QCoreApplication>
#include <QFile>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "core/constants.h"
#include "analysis/header_names.h"
#include "dotnet/telling_attributes.h"
#include "wrappers/wrapper_signatures.h"
#include "core/concurrency/worker_count.h"
#include "report/batch.h"
#include "report/command_line.h"
#include "report/file_walk.h"
#include "report/indicators_json.h"
#include "report/rules.h"

namespace {

// The exit codes: 1 when a file failed or a path gave a warning, 2 when the run could not start or
// the report could not be written. 130 is the shell convention of 128 plus the number of SIGINT,
// 2; a stop by SIGTERM ends with it too.
constexpr int kAllReported = 0;
constexpr int kSomeFailed = 1;
constexpr int kUsage = 2;
constexpr int kInterrupted = 130;

std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// The handler does nothing but set the flag, as very little is allowed inside one; the batch
// watches the flag through its stop token.
void request_stop(int) { stop_requested = true; }

void print_error(const QString& message) {
    // Prefix, message and line break are joined first and go out in a single write.
    const QByteArray text = (QStringLiteral("lumen-report: ") + message + QLatin1Char('\n')).toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
}

void print_out(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    using namespace lumen;
    using namespace lumen::report;

    // mid(1) drops the program name. The result holds either an error text or the parsed options.
    const auto parsed = parse_command_line(QCoreApplication::arguments().mid(1));
    if (const auto* error = std::get_if<QString>(&parsed)) {
        print_error(*error + QStringLiteral("\nTry 'lumen-report --help'."));
        return kUsage;
    }
    const CommandLine& line = std::get<CommandLine>(parsed);
    if (line.help) {
        print_out(help_text());
        return kAllReported;
    }
    if (line.version) {
        print_out(QStringLiteral("lumen-report %1\n").arg(VERSION));
        return kAllReported;
    }

    // The built-in name tables are checked before any file is read.
    for (const QString* error : {&header_names_error(), &wrapper_signatures_error()}) {
        if (!error->isEmpty()) {
            print_error(*error);
            return kUsage;
        }
    }
    if (const std::string& error = dotnet::telling_attributes().error; !error.empty()) {
        print_error(QString::fromStdString(error));
        return kUsage;
    }

    // Compiled before the output is opened, since opening truncates it: rules that cannot be used
    // leave an earlier report untouched. The set lives in main because the options only point to
    // it during the batch.
    std::optional<yara::RuleSet> rules;
    if (line.yara_rules) {
        auto loaded = load_rules(*line.yara_rules, print_error);
        if (const auto* error = std::get_if<QString>(&loaded)) {
            print_error(*error);
            return kUsage;
        }
        rules = std::get<yara::RuleSet>(std::move(loaded));
    }

    std::FILE* output = stdout;
    if (line.output) {
        // "wb" empties an existing file. From here on, the path's earlier content is gone even if
        // the batch is interrupted.
        output = std::fopen(QFile::encodeName(*line.output).constData(), "wb");
        if (!output) {
            print_error(QStringLiteral("cannot write %1: %2").arg(*line.output, QString::fromLocal8Bit(std::strerror(errno))));
            return kUsage;
        }
    }

    // A path that gives no file is said on standard error and fails the run.
    const CollectedFiles collected = collect_report_files_with_warnings(line.paths);
    for (const QString& warning : collected.warnings) print_error(warning);
    const QStringList& files = collected.files;
    ReportOptions options;
    // Indented only for exactly one file without jsonl. With two files, for example, each object
    // is compact.
    options.pretty = !line.jsonl && files.size() == 1;
    options.strings = line.strings;
    options.members = line.members;
    options.insights = line.insights;
    options.trust_files = line.trust_files;
    options.functions = line.functions;
    options.relocations = line.relocations;
    options.symbols = line.symbols;
    options.extract_directory = line.extract.value_or(QString());
    options.dotnet_members = line.dotnet_members;
    options.code = line.code;
    // Borrowed, like the indicator table below: both must outlive run_batch(). Null means that
    // there are none.
    options.rules = rules ? &*rules : nullptr;
    const IndicatorTableLoad& indicator_table = report_indicator_table();
    // A missing indicator table is reported but does not end the run, and it leaves the exit code
    // as it is.
    if (!indicator_table.table) print_error(QStringLiteral("indicators unavailable: ") + indicator_table.error);
    options.indicators = indicator_table.table ? &*indicator_table.table : nullptr;

    // Installed only now, so that during the setup above a signal still has its default effect and
    // ends the process at once.
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    // Zero jobs means one per usable core.
    const unsigned jobs = line.jobs > 0 ? line.jobs : usable_cores();
    const BatchOutcome outcome = run_batch(files, options, jobs, output, ::isatty(STDERR_FILENO) == 1,
                                           StopToken::watching(stop_requested));

    // Flushed before the outcome is looked at: a write error may show only when the buffer is
    // emptied, and std::_Exit below need not flush what is still buffered.
    const bool write_failed = std::fflush(output) != 0 || std::ferror(output) != 0;
    if (outcome.interrupted) {
        print_error(QStringLiteral("interrupted: %1 of %2 files reported").arg(outcome.reported).arg(files.size()));
        // Files still in flight on pooled threads are abandoned, not awaited.
        std::_Exit(kInterrupted);
    }
    // fclose() comes first in the condition so that the file is closed even when a write has
    // already failed; closing can itself report a late error. Standard output is left open.
    if ((output != stdout && std::fclose(output) != 0) || write_failed) {
        print_error(QStringLiteral("cannot write the report"));
        return kUsage;
    }
    // A path that gave a warning counts like a failed file: ten files reported and one such path
    // still give 1.
    return outcome.failed > 0 || !collected.warnings.isEmpty() ? kSomeFailed : kAllReported;
}
