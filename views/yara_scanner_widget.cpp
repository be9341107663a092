#include "views/yara_scanner_widget.h"

namespace lumen {

YARAScannerWidget::YARAScannerWidget(QWidget* parent, bool) : QWidget(parent) {}

void YARAScannerWidget::set_file(const QString&) {}

}  // namespace lumen
