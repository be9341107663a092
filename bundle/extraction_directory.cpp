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

std::optional<QString> write_member_file(const QString& path, const QByteArray& bytes) {
    // Replace, never write through: an existing name (a hard link to a file
    // elsewhere, say) is unlinked first and the new file must be created afresh.
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return file.errorString();
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString error = file.errorString();
        file.close();
        file.remove();
        return error;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) return file.errorString();
    return std::nullopt;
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

ExtractionDirectory::Target ExtractionDirectory::prepare(const QStringList& components) {
    if (canonical_directory_.isEmpty()) {
        if (auto error = create_directories(directory_)) return {QString(), error};
        canonical_directory_ = QFileInfo(directory_).canonicalFilePath();
        if (canonical_directory_.isEmpty()) return {QString(), QStringLiteral("the directory cannot be resolved")};
    }

    QString path = directory_;
    for (const QString& component : components) {
        path += QLatin1Char('/') + component;
        const QFileInfo step(path);
        // A link that resolves inside the directory is harmless; one that
        // leads out, or to nothing, could carry the write elsewhere.
        const QString shown = QDir::toNativeSeparators(path);
        if (step.exists() && !lies_inside(step.canonicalFilePath())) {
            return {QString(), QStringLiteral("%1 is a link that leads outside %2")
                                   .arg(shown, QDir::toNativeSeparators(directory_))};
        }
        if (!step.exists() && step.isSymLink()) {
            return {QString(), QStringLiteral("%1 is a link to a missing target").arg(shown)};
        }
    }
    if (components.size() > 1) {
        if (auto error = create_directories(QFileInfo(path).path())) return {QString(), error};
    }
    return {path, std::nullopt};
}

}  // namespace lumen
