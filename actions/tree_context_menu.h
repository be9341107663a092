// Context menu of the structure tree's section and resource nodes.
#pragma once

#include <QPoint>
#include <functional>

#include "model/records.h"

class QTreeWidget;
class QWidget;

namespace lumen {

class ResourceViewer;

// Shows the menu for the tree item at `position` (viewport coordinates) and
// runs the chosen entry. `window` owns the quick actions' dialogs.
void show_tree_context_menu(QWidget* window, QTreeWidget* tree, const QPoint& position,
                            ResourceViewer* viewer,
                            const std::function<void(const SectionEntry&)>& disassemble);

}  // namespace lumen
