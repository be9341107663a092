#include "views/disassembly_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/ui_services.h"
#include "core/format.h"
#include "views/code_browser.h"
#include "views/eliding_label.h"
#include "views/listing_text.h"
#include "views/result_source_label.h"

namespace lumen {
namespace {

const QString IDLE_STYLE = QStringLiteral("color: #888;");
const QString JUMPED_STYLE = QStringLiteral("color: #0f0; font-weight: bold;");

// The theme's selection colours, for the line a jump lands on.
const QColor JUMP_LINE_BACKGROUND(0x00, 0x33, 0x00);
const QColor JUMP_LINE_TEXT(0x00, 0xff, 0x00);

// Percent of the tab's width (and of its height beside the references)
// that the listing starts with.
constexpr int LISTING_SHARE = 70;

// Hexadecimal digits the address box always has room for: a 64-bit address
// with its "0x".
constexpr int ADDRESS_CHARACTERS = 18;

// A one-line box that never gets narrower than a 64-bit address in its own
// font and style.
class AddressEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

    QSize minimumSizeHint() const override {
        ensurePolished();
        const QMargins margins = textMargins();
        // QLineEdit's own hint: text width, 2 pixels on either side, the caret.
        const int text_width =
            fontMetrics().horizontalAdvance(QString(ADDRESS_CHARACTERS, QLatin1Char('F'))) + 2 * 2 + 1 +
            margins.left() + margins.right();
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QSize size = style()->sizeFromContents(
            QStyle::CT_LineEdit, &option, QSize(text_width, QLineEdit::minimumSizeHint().height()), this);
        return {size.width(), QLineEdit::minimumSizeHint().height()};
    }

    QSize sizeHint() const override { return QLineEdit::sizeHint().expandedTo(minimumSizeHint()); }
};

struct ParsedAddress {
    bool valid = false;
    bool fits = false;  // false when the number needs more than 64 bits
    uint64_t value = 0;
    QString hex;        // "0x" + upper-case digits, at least eight
};

// A hexadecimal number with an optional "0x"/"0X" prefix, digits in either case.
ParsedAddress parse_hex_address(const QString& text) {
    ParsedAddress parsed;
    QString digits = text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive) ? text.mid(2) : text;
    if (digits.isEmpty()) return parsed;
    for (QChar c : digits) {
        const char16_t u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex) return parsed;
    }
    parsed.valid = true;
    while (digits.size() > 1 && digits.front() == QLatin1Char('0')) digits.remove(0, 1);
    parsed.fits = digits.size() <= 16;
    if (parsed.fits) parsed.value = digits.toULongLong(nullptr, 16);
    parsed.hex = QStringLiteral("0x") + digits.toUpper().rightJustified(8, QLatin1Char('0'));
    return parsed;
}

}  // namespace

DisassemblyWidget::DisassemblyWidget(QWidget* parent, bool with_capstone)
    : QWidget(parent), capstone_available(with_capstone && HAS_CAPSTONE) {
    setup_ui();
}

void DisassemblyWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    if (!capstone_available) {
        notice_label = new QLabel(
            QStringLiteral("Capstone library not installed.\n\n"
                           "Install with: sudo apt-get install libcapstone-dev"),
            this);
        notice_label->setAlignment(Qt::AlignCenter);
        layout->addWidget(notice_label);
        return;
    }

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Jump to Address:"), this));
    address_input = new AddressEdit(this);
    address_input->setPlaceholderText(QStringLiteral("0x00401000"));
    row->addWidget(address_input);
    auto* jump_button = new QPushButton(QStringLiteral("Jump"), this);
    row->addWidget(jump_button);
    // Cut with "…" when the row is short of room, never squeezing the address box.
    info_label = new ElidingLabel(this);
    // It names the section, a text from the file: never read as rich text.
    info_label->setTextFormat(Qt::PlainText);
    info_label->setStyleSheet(IDLE_STYLE);
    row->addWidget(info_label);
    row->addStretch();
    layout->addLayout(row);
    source_label = new ResultSourceLabel(QStringLiteral("Listing of"), this);
    layout->addWidget(source_label);

    disasm_text = new ListingText(this);
    disasm_text->setReadOnly(true);
    disasm_text->setFont(QFont(QStringLiteral("Courier"), 9));
    // Lets a jump put its line in the middle even near the end of the text.
    disasm_text->setCenterOnScroll(true);
    // Shown only while the text area is empty, before the first listing.
    disasm_text->setPlaceholderText(
        QStringLiteral("No listing yet.\n\nSelect an executable code section in the PE Structure tree, or "
                       "right-click an executable section there and choose \"Disassemble in LUMEN\"."));
    // The functions at the left, the listing with the references of its
    // caret line below it; the listing gets most of the room, and its lines
    // scroll sideways rather than wrap when the tab is narrow.
    disasm_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    browser = new CodeBrowser(this);
    layout->addWidget(browser->navigation_row());
    auto* listing_and_references = new QSplitter(Qt::Vertical, this);
    listing_and_references->addWidget(disasm_text);
    listing_and_references->addWidget(browser->references_pane());
    listing_and_references->setStretchFactor(0, 3);
    listing_and_references->setStretchFactor(1, 1);
    auto* body = new QSplitter(Qt::Horizontal, this);
    body->addWidget(browser->functions_pane());
    body->addWidget(listing_and_references);
    body->setStretchFactor(0, 0);
    body->setStretchFactor(1, 1);
    layout->addWidget(body, 1);
    body_ = body;
    listing_and_references_ = listing_and_references;

    connect(address_input, &QLineEdit::returnPressed, this, &DisassemblyWidget::jump_to_address);
    connect(jump_button, &QPushButton::clicked, this, &DisassemblyWidget::jump_to_address);
}

void DisassemblyWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!body_ || shared_out_) return;
    shared_out_ = true;
    const auto share = [](QSplitter* splitter, int first_percent) {
        const int total = splitter->orientation() == Qt::Horizontal ? splitter->width() : splitter->height();
        splitter->setSizes({total * first_percent / 100, total - total * first_percent / 100});
    };
    share(body_, 100 - LISTING_SHARE);
    share(listing_and_references_, LISTING_SHARE);
}

bool DisassemblyWidget::_is_64_bit(const QString& architecture) {
    // An unknown machine is 32-bit code even when its number reads "0x64..."
    // ("Unknown (0x64)", "Unknown (0x64ab)").
    if (architecture.startsWith(QStringLiteral("Unknown ("))) return false;
    return architecture.contains(QStringLiteral("x64")) ||
           architecture.contains(QStringLiteral("64-bit"));
}

void DisassemblyWidget::disassemble_section(const SectionEntry& entry, const QString& architecture) {
    if (!capstone_available) return;
    section = entry;
    full_disasm.decode(entry.data, entry.virtual_address, _is_64_bit(architecture));
    _display_instructions(0, WINDOW_SIZE);
    info_label->setText(QStringLiteral("Disassembled %1 instructions | Section: %2")
                            .arg(QString::number(full_disasm.size()), entry.name));
    source_label->set_source(source_label->current_file(), QStringLiteral("section ") + entry.name);
}

void DisassemblyWidget::_display_instructions(int start, int count) {
    if (!capstone_available) return;
    const int n = full_disasm.size();
    window_start = start;
    if (n == 0) {
        // A listing without entries has no window: show nothing rather than
        // the previous section's lines.
        disasm_text->clear();
        return;
    }
    const int end = std::min(start + count, n);
    QStringList lines;
    if (start > 0) {
        lines << QStringLiteral("... (%1 instructions hidden above) ...").arg(start) << QString();
    }
    lines << full_disasm.lines(start, end);
    if (end < n) {
        lines << QString() << QStringLiteral("... (%1 instructions hidden below) ...").arg(n - end);
    }
    disasm_text->setExtraSelections({});
    disasm_text->setPlainText(lines.join(QLatin1Char('\n')));
    disasm_text->moveCursor(QTextCursor::Start);
}

void DisassemblyWidget::jump_to_address() {
    if (!capstone_available) return;
    if (full_disasm.empty()) {
        ui::warning(this, QStringLiteral("No Disassembly"),
                    QStringLiteral("Please disassemble a section first."));
        return;
    }
    const QString text = address_input->text().trimmed();
    if (text.isEmpty()) {
        ui::warning(this, QStringLiteral("Invalid Input"),
                    QStringLiteral("Please enter an address (e.g., 0x00401000)"));
        return;
    }
    const ParsedAddress target = parse_hex_address(text);
    if (!target.valid) {
        ui::warning(this, QStringLiteral("Invalid Address"),
                    QStringLiteral("'%1' is not a valid hexadecimal address.\n\n"
                                   "Examples: 0x00401000, 401000")
                        .arg(text));
        return;
    }
    const int found = target.fits ? full_disasm.first_at_or_after(target.value) : -1;
    if (found < 0) {
        const uint64_t first = section ? section->virtual_address : 0;
        const uint64_t end = first + (section ? static_cast<uint64_t>(section->data.size()) : 0);
        ui::warning(this, QStringLiteral("Address Not Found"),
                    QStringLiteral("Address %1 not found in disassembly.\n\nSection range: %2 - %3")
                        .arg(target.hex, hex_address(first), hex_address(end)));
        return;
    }

    const int start = found < JUMP_CONTEXT ? 0 : found - JUMP_CONTEXT;
    _display_instructions(start, WINDOW_SIZE);
    const int line = start == 0 ? found : found - start + 2;
    const QTextCursor caret(disasm_text->document()->findBlockByNumber(line));
    disasm_text->setTextCursor(caret);
    disasm_text->centerCursor();
    QTextEdit::ExtraSelection highlight;
    highlight.cursor = caret;
    highlight.format.setBackground(JUMP_LINE_BACKGROUND);
    highlight.format.setForeground(JUMP_LINE_TEXT);
    highlight.format.setProperty(QTextFormat::FullWidthSelection, true);
    disasm_text->setExtraSelections({highlight});

    info_label->setText(QStringLiteral("Jumped to %1 | Showing instructions %2-%3")
                            .arg(target.hex, QString::number(start),
                                 QString::number(start + WINDOW_SIZE)));
    info_label->setStyleSheet(JUMPED_STYLE);
    QTimer::singleShot(2000, info_label, [label = info_label] { label->setStyleSheet(IDLE_STYLE); });
}

int DisassemblyWidget::entry_at_line(int line) const {
    if (!capstone_available || line < 0) return -1;
    const int entry = window_start + line - (window_start > 0 ? 2 : 0);
    const int end = std::min(window_start + WINDOW_SIZE, full_disasm.size());
    return entry >= window_start && entry < end ? entry : -1;
}

std::optional<uint64_t> DisassemblyWidget::caret_address() const {
    if (!capstone_available) return std::nullopt;
    const int entry = entry_at_line(disasm_text->textCursor().blockNumber());
    if (entry < 0) return std::nullopt;
    return full_disasm.address(entry);
}

bool DisassemblyWidget::lists_address(uint64_t address) const {
    return section && address >= section->virtual_address &&
           address - section->virtual_address < uint64_t(section->data.size());
}

bool DisassemblyWidget::go_to_address(uint64_t address) {
    if (!capstone_available || full_disasm.first_at_or_after(address) < 0) return false;
    address_input->setText(hex_address(address));
    jump_to_address();
    return true;
}

}  // namespace lumen
