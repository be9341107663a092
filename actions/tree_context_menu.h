// Context menu of the structure tree's section and resource nodes.
#pragma once

#include <QPoint>
#include <functional>

#include "core/constants.h"
#include "model/records.h"

class QTreeWidget;
class QWidget;

namespace lumen {

class ResourceViewer;

// Shows the menu for the tree item at `position` (viewport coordinates) and
// runs the chosen entry at once. Resources get the viewer's extract, replace
// and delete; sections get extraction, the quick actions and, when executable
// and `disassembler_available`, "Disassemble in LUMEN" (which calls
// `disassemble`). `window` owns the quick actions' dialogs. Other nodes and
// empty space get no menu.
void show_tree_context_menu(QWidget* window, QTreeWidget* tree, const QPoint& position,
                            ResourceViewer* viewer,
                            const std::function<void(const SectionEntry&)>& disassemble,
                            bool disassembler_available = HAS_CAPSTONE);

}  // namespace lumen
