#include "views/pe_info_widget.h"

namespace lumen {

PEInfoWidget::PEInfoWidget(QWidget* parent) : QWidget(parent) {}

void PEInfoWidget::display_info(const std::optional<PEInfo>&) {}

}  // namespace lumen
