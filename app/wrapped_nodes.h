// The structure tree's wrapped files: after the other nodes, a "Wrapped
// Files" node for what the file wraps, with one child per wrapper found
// (its kind and location) and per carved file (its type and offset, its
// size; the location in the tooltip), a file carved from inside another
// under that one. Each node carries a
// WrappedItemRef to the item it stands for. Only a file that wraps or holds
// something gets the node.
#pragma once

class QTreeWidget;
class QTreeWidgetItem;

namespace lumen {

struct WrapperScan;

// Adds the branch at the end of `tree`, expanded; returns its top node, or
// nullptr when the scan found nothing.
QTreeWidgetItem* add_wrapped_nodes(QTreeWidget* tree, const WrapperScan& scan);

}  // namespace lumen
