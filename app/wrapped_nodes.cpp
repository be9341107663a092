/*
 * Turns a scan's two lists into one tree branch: wrappers as direct children, carved files nested
 * by their depth. Each child's reference is a kind and an index, so it holds good just for a scan
 * whose lists keep this order. A carved file has to come after the one it was carved from.
 */
#include "app/wrapped_nodes.h"

#include <QTreeWidget>

#include "core/format.h"
#include "views/wrapped_files_widget.h"
#include "wrappers/wrappers.h"

namespace lumen {

QTreeWidgetItem* add_wrapped_nodes(QTreeWidget* tree, const WrapperScan& scan) {
    if (scan.wrappers.isEmpty() && scan.carved.isEmpty()) return nullptr;
    auto* top = new QTreeWidgetItem(tree, {QStringLiteral("Wrapped Files"), QString(),
                                           QStringLiteral("%1 items").arg(scan.wrappers.size() + scan.carved.size())});
    top->setToolTip(0, QStringLiteral("%1 wrappers, %2 carved files").arg(scan.wrappers.size()).arg(scan.carved.size()));
    top->setData(0, Qt::UserRole, QVariant::fromValue(WrappedItemRef{}));
    for (int i = 0; i < scan.wrappers.size(); ++i) {
        const WrapperFinding& finding = scan.wrappers.at(i);
        auto* item = new QTreeWidgetItem(
            top, {QStringLiteral("%1 (%2)").arg(finding.kind, finding.location), QStringLiteral("Wrapper"), QString()});
        item->setData(0, Qt::UserRole, QVariant::fromValue(WrappedItemRef{WrappedItemRef::Kind::wrapper, i}));
        item->setToolTip(0, finding.evidence);
    }
    // A nested item goes under the last item before it that is less deep.
    QList<QTreeWidgetItem*> open_at_depth;
    for (int i = 0; i < scan.carved.size(); ++i) {
        const CarvedItem& carved = scan.carved.at(i);
        const int depth = std::max(0, carved.depth);
        while (open_at_depth.size() > depth) open_at_depth.removeLast();
        // Entry d of the list is the item that a file of depth d + 1 goes under. With depths 0, 1,
        // 1, 0, the third file drops the second and joins it under the first; the fourth empties
        // the list and goes under the top node.
        QTreeWidgetItem* parent = open_at_depth.isEmpty() ? top : open_at_depth.last();
        auto* item = new QTreeWidgetItem(parent, {QStringLiteral("%1 at %2").arg(carved.type, hex_address(carved.offset)),
                                                  QStringLiteral("Carved"),
                                                  QStringLiteral("%1 bytes").arg(carved.size)});
        item->setData(0, Qt::UserRole, QVariant::fromValue(WrappedItemRef{WrappedItemRef::Kind::carved, i}));
        item->setToolTip(0, carved.detail.isEmpty() ? carved.location : carved.location + QStringLiteral(": ") + carved.detail);
        while (open_at_depth.size() < depth) open_at_depth.append(parent);
        // The list is now exactly `depth` long, so the item lands at its own depth. If depths
        // jump, as in 0, 2, 1, the gap is filled with the parent, and the third file still goes
        // under the first.
        open_at_depth.append(item);
        parent->setExpanded(true);
    }
    top->setExpanded(true);
    return top;
}

}  // namespace lumen
