/*
 * Parses the tab-separated product list into a hash keyed by identifier and keeps one installed
 * copy for the whole program. Parsing fills a local table and returns it only if the entire text
 * passes, so a bad line never leaves a partial result. Installing is a separate step, after which
 * lookups go through rich_products().
 */
#include "analysis/rich_products.h"

#include <QList>

namespace lumen {
namespace {

// Built on first call, so it is ready even for callers that run during static initialisation.
RichProductTable& installed() {
    static RichProductTable table;
    return table;
}

}  // namespace

QString RichProduct::display() const {
    if (release.isEmpty() || release == QLatin1String("-")) return tool;
    return tool + QStringLiteral(" / ") + release;
}

std::optional<RichProductTable> RichProductTable::parse(const QByteArray& text, QString& error) {
    RichProductTable table;
    bool has_source = false;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        const QString where = QStringLiteral("line %1: ").arg(i + 1);
        if (line.startsWith('#')) {
            // The bare marker is 9 characters, so a longer trimmed line must name something after
            // it.
            if (line.startsWith("# Source:") && line.trimmed().size() > 9) has_source = true;
            continue;
        }
        if (line.trimmed().isEmpty()) continue;
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 4) {
            error = where + QStringLiteral("%1 fields, not 4").arg(fields.size());
            return std::nullopt;
        }
        const QByteArray& id_text = fields[0];
        bool ok = id_text.size() == 6 && id_text.startsWith("0x");
        // Four hexadecimal digits reach at most 0xFFFF, so the casts to uint16_t below lose
        // nothing.
        const uint id = ok ? id_text.mid(2).toUInt(&ok, 16) : 0;
        if (!ok) {
            error = where + QStringLiteral("\"%1\" is not 0x and four hexadecimal digits").arg(QString::fromUtf8(id_text));
            return std::nullopt;
        }
        if (table.products_.contains(uint16_t(id))) {
            error = where + QStringLiteral("%1 is listed twice").arg(QString::fromUtf8(id_text));
            return std::nullopt;
        }
        RichProduct product{uint16_t(id), QString::fromUtf8(fields[1]).trimmed(), QString::fromUtf8(fields[2]).trimmed(),
                            QString::fromUtf8(fields[3]).trimmed()};
        // The fields are already trimmed, so one holding only spaces counts as empty.
        if (product.name.isEmpty() || product.tool.isEmpty() || product.release.isEmpty()) {
            error = where + QStringLiteral("an empty field");
            return std::nullopt;
        }
        table.products_.insert(product.id, product);
    }
    if (!has_source) {
        error = QStringLiteral("no \"# Source:\" line saying where the identifiers come from");
        return std::nullopt;
    }
    return table;
}

// The pointer leads into the hash: use it before the table is changed, replaced or destroyed.
const RichProduct* RichProductTable::find(uint16_t id) const {
    const auto it = products_.constFind(id);
    return it == products_.constEnd() ? nullptr : &it.value();
}

const RichProductTable& rich_products() { return installed(); }

void install_rich_products(const RichProductTable& table) { installed() = table; }

}  // namespace lumen
