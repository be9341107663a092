#include "bundle/pyinstaller_extractor.h"

namespace lumen {

PyInstallerExtractor::PyInstallerExtractor(const QString& path) : filepath(path) {}

bool PyInstallerExtractor::detect_pyinstaller() { return false; }
QList<PyInstallerEntry> PyInstallerExtractor::extract_entries() { return entries; }
std::optional<QByteArray> PyInstallerExtractor::extract_file(const PyInstallerEntry&) { return std::nullopt; }

}  // namespace lumen
