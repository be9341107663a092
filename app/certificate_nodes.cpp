/*
 * Adds a parent node and one child per certificate table entry to the structure tree, pairing each
 * entry with a signer found elsewhere. A document without entries leaves the tree untouched.
 */
#include "app/certificate_nodes.h"

#include <QTreeWidget>

#include "analysis/signature_trust.h"
#include "model/pe_parser.h"

namespace lumen {

void add_certificate_nodes(QTreeWidget* tree, const PEContents& document) {
    const auto& entries = document.pe().certificates();
    if (entries.empty()) return;
    // Read by the same index as the entries below, so it has to hold one element per entry, empty
    // where no signer was found.
    const std::vector<QString> signers = certificate_entry_signers(document);
    auto* node = new QTreeWidgetItem(tree, {QStringLiteral("Certificates"), QString(),
                                            QStringLiteral("%1 entries").arg(entries.size())});
    for (size_t i = 0; i < entries.size(); ++i) {
        const pecoff::CertificateEntry& e = entries[i];
        QString name = QStringLiteral("Certificate %1").arg(i);
        const QString& signer = signers[i];
        if (!signer.isEmpty()) name += QStringLiteral(": ") + common_name(signer.toStdString());
        // Types other than 0x0002 show their number in hex: 0x0001 becomes "Type 0x1".
        const QString type = e.certificate_type == 0x0002 ? QStringLiteral("PKCS#7")
                                                          : QStringLiteral("Type 0x%1").arg(e.certificate_type, 0, 16);
        auto* item = new QTreeWidgetItem(node, {name, type, QStringLiteral("%1 bytes").arg(e.length)});
        item->setToolTip(0, signer.isEmpty() ? QStringLiteral("No signer certificate found")
                                             : QStringLiteral("Signed by %1").arg(signer));
    }
    node->setExpanded(true);
}

}  // namespace lumen
