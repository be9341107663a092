#include "views/disassembly_widget.h"

namespace lumen {

DisassemblyWidget::DisassemblyWidget(QWidget* parent, bool) : QWidget(parent) {}

void DisassemblyWidget::disassemble_section(const SectionEntry&, const QString&) {}

}  // namespace lumen
