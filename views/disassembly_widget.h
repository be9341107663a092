// Tab 4: x86/x64 disassembly of a code section, shown through a window of at
// most 1,000 instructions with marker lines for what lies above and below.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "core/constants.h"
#include "model/records.h"
#include "engines/disassembly_listing.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace lumen {

class ResultSourceLabel;

class DisassemblyWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int WINDOW_SIZE = 1000;
    // Instructions shown above the target of a jump.
    static constexpr int JUMP_CONTEXT = 100;

    // Without Capstone the tab is only a notice; the operations then do nothing.
    explicit DisassemblyWidget(QWidget* parent = nullptr, bool capstone_available = HAS_CAPSTONE);

    void setup_ui();
    void disassemble_section(const SectionEntry& section, const QString& architecture);
    void _display_instructions(int start, int count);
    void jump_to_address();

    // 64-bit mode when the architecture text contains "x64" or "64-bit";
    // an "Unknown (0x{machine})" text is always 32-bit.
    static bool _is_64_bit(const QString& architecture);

    const bool capstone_available;
    std::optional<SectionEntry> section;
    DisassemblyListing full_disasm;
    int window_start = 0;

    // Library available: the jump row and the listing. Otherwise only notice_label.
    QLineEdit* address_input = nullptr;
    QLabel* info_label = nullptr;
    QPlainTextEdit* disasm_text = nullptr;
    QLabel* notice_label = nullptr;
    // The file and section the listing was made from, marked once another
    // file is open.
    ResultSourceLabel* source_label = nullptr;
};

}  // namespace lumen
