#include "bundle/extraction_directory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <filesystem>
#include <system_error>

namespace lumen {
namespace {

std::filesystem::path native_path(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Creates `path` and its missing parents; the system's description on failure.
std::optional<QString> create_directories(const QString& path) {
    std::error_code error;
    std::filesystem::create_directories(native_path(path), error);
    if (error) return QString::fromStdString(error.message());
    return std::nullopt;
}

}  // namespace

QStringList member_path_components(const QString& cleaned_name) {
#ifdef Q_OS_WIN
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = cleaned_name.split(separators);
#else
    const QStringList parts = cleaned_name.split(QLatin1Char('/'));
#endif
    QStringList components;
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) continue;
        components.append(part);
    }
    if (components.isEmpty()) components.append(QStringLiteral("extracted_file"));
    return components;
}

ExtractionDirectory::ExtractionDirectory(const QString& directory) : directory_(directory) {}

bool ExtractionDirectory::lies_inside(const QString& canonical_path) const {
    if (canonical_path.isEmpty()) return false;
    if (canonical_path == canonical_directory_) return true;
    const QString prefix = canonical_directory_.endsWith(QLatin1Char('/'))
                               ? canonical_directory_
                               : canonical_directory_ + QLatin1Char('/');
    return canonical_path.startsWith(prefix);
}

std::optional<QString> ExtractionDirectory::resolve() {
    const std::lock_guard<std::mutex> lock(resolve_mutex_);
    if (!canonical_directory_.isEmpty()) return std::nullopt;
    if (auto error = create_directories(directory_)) return error;
    canonical_directory_ = QFileInfo(directory_).canonicalFilePath();
    if (canonical_directory_.isEmpty()) return QStringLiteral("the directory cannot be resolved");
    return std::nullopt;
}

std::optional<QString> ExtractionDirectory::check_existing(const QString& path, bool* exists) const {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(native_path(path), error);
    *exists = !error && std::filesystem::exists(status);
    if (!std::filesystem::is_symlink(status)) return std::nullopt;
    // A link that resolves inside the directory is harmless; one that leads
    // out, or to nothing, could carry the write elsewhere.
    const QString shown = QDir::toNativeSeparators(path);
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty()) return QStringLiteral("%1 is a link to a missing target").arg(shown);
    if (!lies_inside(target)) {
        return QStringLiteral("%1 is a link that leads outside %2").arg(shown, QDir::toNativeSeparators(directory_));
    }
    return std::nullopt;
}

ExtractionDirectory::Target ExtractionDirectory::prepare(const QStringList& components) {
    if (auto error = resolve()) return {QString(), error};

    // Each directory on the way lies inside: either it is no link and its
    // parent lies inside, or it is a link that resolves inside. Below the
    // first missing one nothing exists.
    QString path = directory_;
    bool exists = true;
    for (qsizetype i = 0; i < components.size(); ++i) {
        path += QLatin1Char('/') + components[i];
        if (exists && i + 1 < components.size()) {
            if (auto error = check_existing(path, &exists)) return {QString(), error};
        }
    }
    if (components.size() > 1) {
        if (auto error = create_directories(QFileInfo(path).path())) return {QString(), error};
    }
    return {path, std::nullopt};
}

}  // namespace lumen

namespace lumen {

MemberFile::MemberFile(ExtractionDirectory& directory, QStringList components)
    : directory_(directory), components_(std::move(components)) {}

std::optional<QString> MemberFile::open() {
    const ExtractionDirectory::Target target = directory_.prepare(components_);
    if (target.error) return target.error;
    // The file is created afresh, which needs no look-up of a new name; when
    // the name is taken, it is checked like the directories on the way, then
    // unlinked and the file created again.
    constexpr QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered;
    file_.setFileName(target.path);
    if (!file_.open(mode)) {
        bool exists = false;
        if (auto error = directory_.check_existing(target.path, &exists)) return error;
        QFile::remove(target.path);
        if (!file_.open(mode)) return file_.errorString();
    }
    created_ = true;
    return std::nullopt;
}

std::optional<QString> MemberFile::write(const char* bytes, qint64 size) {
    // A write cut short (the disk filling up) reports its cause only when
    // the rest is written again.
    while (size > 0) {
        const qint64 done = file_.write(bytes, size);
        if (done <= 0) return file_.errorString();
        bytes += done;
        size -= done;
    }
    return std::nullopt;
}

std::optional<QString> MemberFile::rewind() {
    if (!file_.resize(0) || !file_.seek(0)) return file_.errorString();
    return std::nullopt;
}

std::optional<QString> MemberFile::close() {
    file_.close();
    if (file_.error() != QFileDevice::NoError) return file_.errorString();
    return std::nullopt;
}

void MemberFile::remove() {
    file_.close();
    if (created_) file_.remove();
    created_ = false;
}

}  // namespace lumen
