/*
 * Finds the Rich product table among candidate paths, validates it and installs it for the whole
 * program. Problems travel back as text, and the start-up entry point prints them as a diagnostic
 * instead of failing.
 */
#include "app/data_tables.h"

#include <QFile>
#include <QFileInfo>

#include "analysis/rich_products.h"
#include "app/resource_paths.h"
#include "core/diagnostic.h"

namespace lumen {
namespace {

// The table is a few kilobytes; anything far larger is not it.
constexpr qint64 MAX_TABLE_SIZE = 1 << 20;

}  // namespace

const QString RICH_PRODUCTS_FILE = QStringLiteral("rich_product_ids.tsv");

QString load_rich_products(const QStringList& candidates) {
    for (const QString& path : candidates) {
        // Only a missing file moves on to the next candidate. The first one that exists decides
        // the outcome, so a broken table is reported and not hidden by a later copy.
        if (!QFileInfo(path).isFile()) continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return path + QStringLiteral(": ") + file.errorString();
        // Checked before readAll() so that an oversized file is never loaded into memory.
        if (file.size() > MAX_TABLE_SIZE) return path + QStringLiteral(": larger than a product table can be");
        QString error;
        const std::optional<RichProductTable> table = RichProductTable::parse(file.readAll(), error);
        if (!table) return path + QStringLiteral(": ") + error;
        install_rich_products(*table);
        return {};
    }
    return QStringLiteral("%1 not found in %2").arg(RICH_PRODUCTS_FILE, resource_directories().join(QStringLiteral(", ")));
}

void load_data_tables() {
    const QString problem = load_rich_products(resource_candidates(RICH_PRODUCTS_FILE));
    if (!problem.isEmpty()) print_diagnostic(QStringLiteral("Rich product table not loaded: ") + problem);
}

}  // namespace lumen
