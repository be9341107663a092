#include "views/strings_widget.h"

namespace lumen {

StringsWidget::StringsWidget(QWidget* parent) : QWidget(parent) {}

void StringsWidget::display_strings(const QList<StringEntry>&) {}

}  // namespace lumen
