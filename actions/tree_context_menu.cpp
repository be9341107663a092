#include "actions/tree_context_menu.h"

namespace lumen {

void show_tree_context_menu(QWidget*, QTreeWidget*, const QPoint&, ResourceViewer*,
                            const std::function<void(const SectionEntry&)>&) {}

}  // namespace lumen
