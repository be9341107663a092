/*
 * Hands the parent to QWidget, whose destruction then deletes this widget.
 */
#include "bundle/pyinstaller_widget.h"

namespace lumen {

PyInstallerWidget::PyInstallerWidget(QWidget* parent) : QWidget(parent) {}

void PyInstallerWidget::analyze_file(const QString&) {}

}  // namespace lumen
