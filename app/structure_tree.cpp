#include "app/structure_tree.h"

#include <QHeaderView>
#include <algorithm>

namespace lumen {

StructureTree::StructureTree(QWidget* parent) : QTreeWidget(parent) {
    connect(this, &QTreeWidget::itemExpanded, this, &StructureTree::fit_columns);
    connect(this, &QTreeWidget::itemCollapsed, this, &StructureTree::fit_columns);
}

namespace {
// The Name column's width wherever the pane has room for it beside the others.
constexpr int kNameWidth = 200;
}  // namespace

void StructureTree::fit_columns() {
    if (columnCount() < 3) return;
    const int name_wanted = std::max(sizeHintForColumn(0), header()->sectionSizeHint(0));
    const int type_wanted = std::max(sizeHintForColumn(1), header()->sectionSizeHint(1));
    const int size_wanted = std::max(sizeHintForColumn(2), header()->sectionSizeHint(2));
    const int width = viewport()->width();
    const int type_least = header()->sectionSizeHint(1);
    // Name keeps its width while Type can give way; only a narrower pane
    // takes from Name too, down to the width of its own texts.
    const int name_width = std::clamp(width - type_least - size_wanted, std::min(name_wanted, kNameWidth), kNameWidth);
    if (columnWidth(0) != name_width) setColumnWidth(0, name_width);
    const int type_width = std::max(type_least, std::min(type_wanted, width - name_width - size_wanted));
    if (columnWidth(1) != type_width) setColumnWidth(1, type_width);
}

void StructureTree::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    fit_columns();
}

}  // namespace lumen
