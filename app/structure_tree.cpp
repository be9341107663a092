#include "app/structure_tree.h"

#include <QHeaderView>
#include <algorithm>

namespace lumen {

StructureTree::StructureTree(QWidget* parent) : QTreeWidget(parent) {
    connect(this, &QTreeWidget::itemExpanded, this, &StructureTree::fit_columns);
    connect(this, &QTreeWidget::itemCollapsed, this, &StructureTree::fit_columns);
}

void StructureTree::fit_columns() {
    if (columnCount() < 3) return;
    const int type_wanted = std::max(sizeHintForColumn(1), header()->sectionSizeHint(1));
    const int size_wanted = std::max(sizeHintForColumn(2), header()->sectionSizeHint(2));
    const int room = viewport()->width() - columnWidth(0);
    const int type_width = std::max(header()->sectionSizeHint(1), std::min(type_wanted, room - size_wanted));
    if (columnWidth(1) != type_width) setColumnWidth(1, type_width);
}

void StructureTree::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    fit_columns();
}

}  // namespace lumen
