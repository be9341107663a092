/*
 * Adds a one-entry context menu to a table's rows and emits requested with the row's target when
 * the entry is chosen. A right click goes from the view to show_menu, which asks the callback for
 * the target. reason_ decides whether the entry can be chosen; it starts non-empty, so the entry
 * stays disabled until set_unavailable gets an empty string.
 */
#include "views/where_used.h"

#include <QAction>
#include <QMenu>
#include <QTableView>

#include "ui/ui_services.h"
#include "views/record_table_model.h"

namespace lumen {

WhereUsedMenu::WhereUsedMenu(QTableView* table, TargetOf target_of)
    : QObject(table), table_(table), target_of_(std::move(target_of)),
      reason_(QStringLiteral("No code analysis: open a file first.")) {
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QTableView::customContextMenuRequested, this, &WhereUsedMenu::show_menu);
}

void WhereUsedMenu::set_unavailable(const QString& reason) { reason_ = reason; }

void WhereUsedMenu::show_menu(const QPoint& position) {
    const QModelIndex index = table_->indexAt(position);
    auto* records = qobject_cast<RecordTableModel*>(table_->model());
    if (!index.isValid() || !records) return;
    // The view row is turned into a record number first, as filtering can make the two differ.
    const std::optional<UsesTarget> target = target_of_(records->record(index.row()));
    if (!target) return;
    QMenu menu;
    menu.setToolTipsVisible(true);
    QAction* action = menu.addAction(QStringLiteral("Where is this used?"));
    action->setEnabled(reason_.isEmpty());
    action->setToolTip(reason_.isEmpty() ? QStringLiteral("List the instructions that refer to %1").arg(target->what)
                                         : reason_);
    QAction* chosen = ui::services().exec_menu(menu, table_->viewport()->mapToGlobal(position));
    if (chosen == action && action->isEnabled()) emit requested(*target);
}

}  // namespace lumen
