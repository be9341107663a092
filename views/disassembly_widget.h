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
class QSplitter;

namespace lumen {

class CodeBrowser;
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

    // The entry of full_disasm on text line `line` of the window shown, or
    // -1 for a marker line, an empty line or none.
    int entry_at_line(int line) const;
    // The address of the entry under the caret, if the caret is on one.
    std::optional<uint64_t> caret_address() const;
    // Whether `address` lies in the section listed.
    bool lists_address(uint64_t address) const;
    // Jumps as the jump control does to `address`, which the address box
    // then shows; false (and nothing changes) when no entry lies at or
    // after it.
    bool go_to_address(uint64_t address);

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
    // The code analysis shown beside the listing: the functions, the
    // references of the line under the caret, following targets.
    CodeBrowser* browser = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The functions beside the listing, and the listing above its references;
    // shared out once the tab first has its size.
    QSplitter* body_ = nullptr;
    QSplitter* listing_and_references_ = nullptr;
    bool shared_out_ = false;
};

}  // namespace lumen
