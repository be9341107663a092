#include "views/imports_exports_widget.h"

namespace lumen {

ImportsExportsWidget::ImportsExportsWidget(QWidget* parent) : QWidget(parent) {}

void ImportsExportsWidget::display_imports(const QList<ImportEntry>&) {}
void ImportsExportsWidget::display_exports(const QList<ExportEntry>&) {}

}  // namespace lumen
