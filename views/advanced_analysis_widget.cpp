#include "views/advanced_analysis_widget.h"

namespace lumen {

AdvancedAnalysisWidget::AdvancedAnalysisWidget(QWidget* parent) : QWidget(parent) {}

void AdvancedAnalysisWidget::analyze(const pecoff::PEFile&, const QString&, double) {}

}  // namespace lumen
