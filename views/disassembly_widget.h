// Tab 4: x86/x64 disassembly of a code section.
#pragma once

#include <QString>
#include <QWidget>

#include "model/constants.h"
#include "model/records.h"

namespace lumen {

class DisassemblyWidget : public QWidget {
    Q_OBJECT
public:
    explicit DisassemblyWidget(QWidget* parent = nullptr, bool capstone_available = HAS_CAPSTONE);

    void disassemble_section(const SectionEntry& section, const QString& architecture);
};

}  // namespace lumen
