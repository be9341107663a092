// The structure tree's widget: a QTreeWidget whose Type column gives way to
// the Size column, so that every size text shows whole while any node is
// expanded, and whose Name column (200 pixels where there is room) gives
// way in a narrow pane down to the width of its own texts; a text still cut
// short shows whole as its tooltip.
#pragma once

#include <QTreeWidget>

namespace lumen {

class StructureTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit StructureTree(QWidget* parent = nullptr);

    // Sizes the Name and Type columns for the rows shown now; Size, the last column, takes the rest.
    void fit_columns();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace lumen
