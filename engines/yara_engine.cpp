/*
 * Compiles YARA rule files into a shared rule set and runs it over a file or a buffer. Both
 * compile entry points go through compile(), which feeds the opened files to one compiler and
 * hands the finished rules to a RuleSet. Both scans pass a local list to on_scan_message, which
 * fills it as the library reports matching rules. Failures of libyara come back as values in the
 * result variants. Each RuleSet also holds the Library, so libyara stays initialised while its
 * rules exist. Without LUMEN_HAVE_YARA the same functions return a fixed message.
 */
#include "engines/yara_engine.h"

#include <QFile>

#ifdef LUMEN_HAVE_YARA
#include <yara.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lumen::yara {

#ifdef LUMEN_HAVE_YARA

// yr_initialize once for the process; yr_finalize after the last holder is gone.
class Library {
public:
    Library() : ok(yr_initialize() == ERROR_SUCCESS) {}
    ~Library() {
        // A failed yr_initialize must not be paired with yr_finalize.
        if (ok) yr_finalize();
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The static pointer keeps one reference until the process ends, and each RuleSet keeps
    // another, so whichever goes last triggers yr_finalize. The language makes the first call's
    // initialisation thread-safe.
    static std::shared_ptr<Library> instance() {
        static const std::shared_ptr<Library> library = std::make_shared<Library>();
        return library;
    }

    const bool ok;
};

// The custom deleter runs when the last copy of the set goes. Members are destroyed in reverse
// order of declaration, so yr_rules_destroy still finds the library initialised.
RuleSet::RuleSet(std::shared_ptr<Library> library, YR_RULES* rules)
    : library_(std::move(library)), rules_(rules, [](YR_RULES* r) { yr_rules_destroy(r); }) {}

namespace {

QString error_text(int code) {
    switch (code) {
    case ERROR_INSUFFICIENT_MEMORY: return QStringLiteral("insufficient memory");
    case ERROR_COULD_NOT_OPEN_FILE: return QStringLiteral("could not open file");
    case ERROR_COULD_NOT_MAP_FILE: return QStringLiteral("could not map file");
    case ERROR_COULD_NOT_READ_FILE: return QStringLiteral("could not read file");
    case ERROR_TOO_MANY_SCAN_THREADS: return QStringLiteral("too many scan threads");
    case ERROR_SCAN_TIMEOUT: return QStringLiteral("scan timed out");
    case ERROR_CALLBACK_ERROR: return QStringLiteral("callback error");
    case ERROR_TOO_MANY_MATCHES: return QStringLiteral("too many matches");
    // Codes without a text of their own keep their number, so the message can still be traced to
    // libyara's error list.
    default: return QStringLiteral("internal error: %1").arg(code);
    }
}

// Closes a descriptor on every path out.
class FileDescriptor {
public:
    // Accepts -1, so the result of a failed open can be wrapped first and tested afterwards; the
    // destructor then closes nothing.
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens a regular file for reading without ever blocking on a FIFO or device.
// Returns the descriptor, or -1 with `error` saying why.
int open_regular_file(const QString& path, QString& error) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before the type check
    // below could turn it away.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = QStringLiteral("could not open file \"%1\": %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    struct stat status {};
    // The check is made on the open descriptor, not the path, so the file tested is the very one
    // read later, even if the path is replaced in between.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        error = QStringLiteral("could not open file \"%1\": not a regular file").arg(path);
        return -1;
    }
    return fd;
}

struct CompilerDeleter {
    void operator()(YR_COMPILER* compiler) const { yr_compiler_destroy(compiler); }
};

// Keeps the compiler's first error, formatted as the command-line tools do.
void on_compiler_message(int level, const char* file_name, int line, const YR_RULE*, const char* message,
                         void* user_data) {
    // Warnings arrive through the same callback and do not fail a compile, so they are dropped.
    if (level != YARA_ERROR_LEVEL_ERROR) return;
    auto* first_error = static_cast<QString*>(user_data);
    if (!first_error->isEmpty()) return;
    const QString text = QString::fromUtf8(message);
    *first_error = file_name
                       ? QStringLiteral("%1(%2): %3").arg(QFile::decodeName(file_name), QString::number(line), text)
                       : QStringLiteral("line %1: %2").arg(QString::number(line), text);
}

// Only a rejected rule text sets the syntax flag; an unopenable file or a library failure leaves
// it false. compile_rule_files relies on that difference to decide whether trying the files one by
// one makes sense.
CompileResult compile(const QList<RuleFile>& files, bool default_namespace) {
    std::shared_ptr<Library> library = Library::instance();
    if (!library->ok) return CompileError{false, QStringLiteral("the YARA library could not be initialised")};
    YR_COMPILER* raw = nullptr;
    if (const int code = yr_compiler_create(&raw); code != ERROR_SUCCESS) return CompileError{false, error_text(code)};
    const std::unique_ptr<YR_COMPILER, CompilerDeleter> compiler(raw);
    QString first_error;
    // The compiler keeps this pointer, so first_error has to live as long as files are being
    // added. One string serves all files because the loop returns at the first file with errors.
    yr_compiler_set_callback(compiler.get(), on_compiler_message, &first_error);

    for (const RuleFile& file : files) {
        QString open_error;
        // Scoped to one pass of the loop, so a long list of files holds only one of these
        // descriptors open at a time.
        const FileDescriptor fd(open_regular_file(file.path, open_error));
        if (fd.get() < 0) return CompileError{false, open_error};
        const QByteArray name = file.namespace_name.toUtf8();
        // The file name lets the compiler name the file in errors and resolve
        // relative include directives against its directory.
        const QByteArray native_path = QFile::encodeName(file.path);
        // The return value is a count of errors, not an error code, hence the test against 0. A
        // null namespace puts the rules into libyara's "default" one.
        if (yr_compiler_add_fd(compiler.get(), fd.get(), default_namespace ? nullptr : name.constData(),
                               native_path.constData()) > 0) {
            return CompileError{true, first_error.isEmpty() ? QStringLiteral("syntax error") : first_error};
        }
    }
    YR_RULES* rules = nullptr;
    if (const int code = yr_compiler_get_rules(compiler.get(), &rules); code != ERROR_SUCCESS)
        return CompileError{false, error_text(code)};
    // The compiler is destroyed on return, while the rules live on in the RuleSet, which now owns
    // them.
    return RuleSet(library, rules);
}

// The string's matches that are not private, as the library's match
// iteration lists them. libyara 4.2 keeps matches in a notebook next to their
// data without aligning them, so each one is read through a copy.
QList<MatchSpan> reported_matches(const YR_SCAN_CONTEXT* context, const YR_STRING* string) {
    QList<MatchSpan> spans;
    // The context holds one match list per string, indexed by the string's number within the rule
    // set.
    const YR_MATCH* next = context->matches[string->idx].head;
    while (next != nullptr) {
        YR_MATCH copy;
        // The link to the next match is also taken from the copy, so the unaligned original is not
        // dereferenced.
        std::memcpy(&copy, next, sizeof copy);
        if (!copy.is_private)
            spans.append({uint64_t(copy.base + copy.offset), uint64_t(std::max<int32_t>(copy.match_length, 0))});
        next = copy.next;
    }
    return spans;
}

// Called by libyara during the scan, with the caller's result list as user_data. Everything kept
// is copied into Qt values, since the matches belong to the scan context and do not outlast it.
int on_scan_message(YR_SCAN_CONTEXT* context, int message, void* message_data, void* user_data) {
    if (message != CALLBACK_MSG_RULE_MATCHING) return CALLBACK_CONTINUE;
    const auto* rule = static_cast<const YR_RULE*>(message_data);
    RuleMatch match;
    match.identifier = QString::fromUtf8(rule->identifier);
    match.namespace_name = QString::fromUtf8(rule->ns->name);
    const char* tag = nullptr;
    yr_rule_tags_foreach(rule, tag) match.tags.append(QString::fromUtf8(tag));
    const YR_META* meta = nullptr;
    yr_rule_metas_foreach(rule, meta) {
        MetaValue value;
        // Integers and booleans share the integer field and differ only by type; comparing with 0
        // makes the variant hold a bool rather than a number.
        if (meta->type == META_TYPE_INTEGER)
            value = int64_t(meta->integer);
        else if (meta->type == META_TYPE_BOOLEAN)
            value = meta->integer != 0;
        else
            value = QString::fromUtf8(meta->string);
        match.metadata.append({QString::fromUtf8(meta->identifier), value});
    }
    const YR_STRING* string = nullptr;
    yr_rule_strings_foreach(rule, string) {
        QList<MatchSpan> spans = reported_matches(context, string);
        // A rule can match without all its strings, as with "any of them", and private matches are
        // filtered out, so an empty list is left out here.
        if (!spans.isEmpty()) match.strings.append({QString::fromUtf8(string->identifier), std::move(spans)});
    }
    static_cast<QList<RuleMatch>*>(user_data)->append(match);
    return CALLBACK_CONTINUE;
}

}  // namespace

CompileResult compile_file(const QString& path) { return compile({{QString(), path}}, true); }

CompileResult compile_files(const QList<RuleFile>& files) { return compile(files, false); }

ScanResult scan_file(const RuleSet& rules, const QString& path) {
    QString open_error;
    const FileDescriptor fd(open_regular_file(path, open_error));
    if (fd.get() < 0) return open_error;
    QList<RuleMatch> matches;
    const int code =
        yr_rules_scan_fd(rules.get(), fd.get(), SCAN_FLAGS_REPORT_RULES_MATCHING, on_scan_message, &matches, 0);
    // A scan that fails midway drops the matches gathered so far: the caller gets either a full
    // result or an error.
    if (code != ERROR_SUCCESS) return error_text(code);
    return matches;
}

// The buffer is scanned in place, without a copy or a temporary file; offsets in the result count
// from its first byte.
ScanResult scan_bytes(const RuleSet& rules, const QByteArray& bytes) {
    QList<RuleMatch> matches;
    const int code = yr_rules_scan_mem(rules.get(), reinterpret_cast<const uint8_t*>(bytes.constData()),
                                       size_t(bytes.size()), SCAN_FLAGS_REPORT_RULES_MATCHING, on_scan_message,
                                       &matches, 0);
    if (code != ERROR_SUCCESS) return error_text(code);
    return matches;
}

#else  // built without libyara: nothing compiles, nothing scans

class Library {};

// The rules pointer is ignored and rules_ stays null, so get() returns null in this build.
RuleSet::RuleSet(std::shared_ptr<Library> library, YR_RULES*) : library_(std::move(library)) {}

namespace {
const QString NOT_BUILT = QStringLiteral("this build has no YARA support");
}

// With the syntax flag false, compile_rule_files reports this message once instead of retrying
// every file.
CompileResult compile_file(const QString&) { return CompileError{false, NOT_BUILT}; }
CompileResult compile_files(const QList<RuleFile>&) { return CompileError{false, NOT_BUILT}; }
ScanResult scan_file(const RuleSet&, const QString&) { return NOT_BUILT; }
ScanResult scan_bytes(const RuleSet&, const QByteArray&) { return NOT_BUILT; }

#endif

}  // namespace lumen::yara
