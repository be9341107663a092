/*
 * Joins a code analysis to the disassembly listing, so that functions, references and uses lead to
 * places in the listing. The owner drives it with show_analysing, then show_analysis or
 * show_stopped; the first two, and a stop while an analysis runs, empty the views through reset.
 * Targets chosen in the lists or on a line go through go_to, which has show_place list the right
 * section and then records the address left; Back and Forward call show_place directly, so they
 * record nothing new. Function rows are read on demand from analysis_ by index, so the list may
 * hold records only while an analysis is held.
 */
#include "views/code_browser.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <utility>

#include "core/format.h"
#include "views/disassembly_widget.h"
#include "views/eliding_label.h"
#include "views/list_page.h"
#include "views/listing_text.h"
#include "views/reference_list.h"
#include "views/result_source_label.h"

namespace lumen {
namespace {

// The name column fits its longest name up to this many characters.
constexpr int kFunctionNameCharacters = 28;
// The same limit for the start, size and origin columns.
constexpr int kFunctionColumnCharacters = 20;

constexpr int kReferencesMinimumHeight = 90;

const QString kAnalysing = QStringLiteral("Analysing code\u2026");

// Tells transfers of control from other references, so that follow_line can prefer a branch
// target.
bool is_flow(code::ReferenceKind kind) {
    return kind == code::ReferenceKind::call || kind == code::ReferenceKind::jump ||
           kind == code::ReferenceKind::conditional_jump;
}

// Gives nothing for a value above 32 bits instead of cutting it: 0x100001000 would otherwise
// become 0x1000 and name an unrelated place.
std::optional<uint32_t> as_rva(uint64_t value) {
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return uint32_t(value);
}

}  // namespace

// The listing is the QObject parent, so the browser is destroyed with it. Its disasm_text must
// already exist, since the annotator and the caret signal are attached here.
CodeBrowser::CodeBrowser(DisassemblyWidget* listing) : QObject(listing), listing_(listing) {
    navigation_row_ = new QWidget;
    auto* row = new QHBoxLayout(navigation_row_);
    row->setContentsMargins(0, 0, 0, 0);
    back_button = new QPushButton(QStringLiteral("\u25C0 Back"));
    back_button->setToolTip(QStringLiteral("Back to the place left (Alt+Left)"));
    forward_button = new QPushButton(QStringLiteral("Forward \u25B6"));
    forward_button->setToolTip(QStringLiteral("Forward again (Alt+Right)"));
    row->addWidget(back_button);
    row->addWidget(forward_button);
    state_label = new ElidingLabel;
    state_label->setTextFormat(Qt::PlainText);
    state_label->setText(QStringLiteral("No code analysis: open a file."));
    row->addWidget(state_label, 1);

    build_functions_pane();
    build_references_pane();
    // The history is empty at this point, so both buttons start disabled.
    update_buttons();

    connect(back_button, &QPushButton::clicked, this, &CodeBrowser::go_back);
    connect(forward_button, &QPushButton::clicked, this, &CodeBrowser::go_forward);
    auto* back_keys = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), listing);
    // Limits the keys to when the focus is in the listing or one of its children; the same keys
    // stay free elsewhere in the window.
    back_keys->setContext(Qt::WidgetWithChildrenShortcut);
    connect(back_keys, &QShortcut::activated, this, &CodeBrowser::go_back);
    auto* forward_keys = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Right), listing);
    forward_keys->setContext(Qt::WidgetWithChildrenShortcut);
    connect(forward_keys, &QShortcut::activated, this, &CodeBrowser::go_forward);

    // The cast is unchecked: the listing must have created disasm_text as a ListingText.
    auto* text = static_cast<ListingText*>(listing_->disasm_text);
    // A line gets no annotation while there is no analysis, when the listed section belongs to
    // another document, or when the line holds no instruction (entry below 0).
    text->set_annotator([this](int line) -> QString {
        if (!analysis_ || !listing_is_analysed()) return {};
        const int entry = listing_->entry_at_line(line);
        if (entry < 0) return {};
        const std::optional<uint32_t> address = as_rva(listing_->full_disasm.address(entry));
        return address ? analysis_->annotation(*address) : QString();
    });
    connect(text, &ListingText::line_activated, this, &CodeBrowser::follow_line);
    connect(text, &QPlainTextEdit::cursorPositionChanged, this, &CodeBrowser::show_line_references);
}

void CodeBrowser::build_functions_pane() {
    QList<RecordColumn> columns(kFunctionColumnCount);
    for (int column = 0; column < kFunctionColumnCount; ++column) {
        columns[column].text = [this, column](qsizetype record, qsizetype) { return function_cell(record, column); };
    }
    columns[kFunctionName].title = QStringLiteral("Function");
    // A view into the analysis's own string, so searching copies no name; it is valid only as long
    // as analysis_ is held.
    columns[kFunctionName].searched = [this](qsizetype record) {
        return QStringView(analysis_->functions()[size_t(record)].name);
    };
    // The widest texts come from the list without making every cell.
    columns[kFunctionName].width = ColumnWidth::fit(kFunctionNameCharacters, [this] {
        // Longest by character count, not by drawn width; the pointer avoids copying each
        // candidate.
        const QString* longest = nullptr;
        for (const code::Function& function : analysis_->functions())
            if (!longest || function.name.size() > longest->size()) longest = &function.name;
        return longest ? *longest : QString();
    });
    columns[kFunctionStart].title = QStringLiteral("Start");
    // Only the last start is measured: with the functions in ascending order no other has more
    // digits.
    columns[kFunctionStart].width = ColumnWidth::fit(kFunctionColumnCharacters, [this] {
        return analysis_->functions().empty() ? QString() : hex_address(analysis_->functions().back().start);
    });
    columns[kFunctionSize].title = QStringLiteral("Size");
    // The largest size has at least as many digits as any other; without functions the text is
    // "0".
    columns[kFunctionSize].width = ColumnWidth::fit(kFunctionColumnCharacters, [this] {
        uint32_t largest = 0;
        for (const code::Function& function : analysis_->functions())
            largest = std::max(largest, function.end - function.start);
        return QString::number(largest);
    });
    columns[kFunctionOrigin].title = QStringLiteral("Origin");
    // One origin's text stands for the whole column, so no function is visited.
    columns[kFunctionOrigin].width = ColumnWidth::fit(kFunctionColumnCharacters, [] {
        return code::origin_text(code::FunctionOrigin::exception_directory);
    });
    ListLook look;
    look.row_numbers = false;
    look.editable = false;
    look.single_row_selection = true;
    look.status = QStringLiteral("Displaying %1 of %2 functions");
    functions_list = new ListPage(columns, look, this);

    functions_pane_ = new QWidget;
    auto* layout = new QVBoxLayout(functions_pane_);
    layout->setContentsMargins(0, 0, 0, 0);
    source_label = new ResultSourceLabel(QStringLiteral("Functions of"), functions_pane_);
    // The pane may be narrower than its texts: they wrap rather than widen it.
    source_label->setWordWrap(true);
    layout->addWidget(source_label);
    functions_filter = new QLineEdit;
    functions_filter->setPlaceholderText(QStringLiteral("Filter functions"));
    functions_filter->setClearButtonEnabled(true);
    layout->addWidget(functions_filter);
    layout->addWidget(functions_list->table());
    layout->addWidget(functions_list->status_label());
    functions_list->status_label()->setWordWrap(true);
    functions_list->status_label()->setText(QStringLiteral("No functions"));

    connect(functions_filter, &QLineEdit::textChanged, functions_list, &ListPage::search);
    // Choosing a function (click, arrow keys, Enter) lists its start.
    connect(functions_list->table()->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // Emptying the list can leave no current row, and reset drops the analysis before
                // it clears the list; neither may move the listing.
                if (!current.isValid() || !analysis_) return;
                // A row is a position in the filtered list, a record an index into functions(). If
                // the filter leaves only functions 3 and 7, row 1 is record 7.
                const qsizetype record = functions_list->model()->record(current.row());
                go_to(analysis_->functions()[size_t(record)].start);
            });
}

void CodeBrowser::build_references_pane() {
    line_references = new ReferenceList(this);
    uses = new ReferenceList(this);
    reference_pages = new QTabWidget;
    // The enum values serve as tab indexes, which the setCurrentIndex calls rely on.
    reference_pages->insertTab(kLineReferencesPage, line_references->page(), QStringLiteral("References"));
    reference_pages->insertTab(kUsesPage, uses->page(), QStringLiteral("Uses"));
    references_pane_ = reference_pages;
    // A short window gives its height to the listing, down to a few rows here.
    reference_pages->setMinimumHeight(kReferencesMinimumHeight);
    line_references->clear(QStringLiteral("The references of the line under the caret show here."));
    uses->clear(QStringLiteral("\"Where is this used?\" on an import, an export or a string lists its uses here."));
    // Both lists use go_to, so a reference followed from either can be undone with Back.
    connect(line_references, &ReferenceList::go_to_requested, this, &CodeBrowser::go_to);
    connect(uses, &ReferenceList::go_to_requested, this, &CodeBrowser::go_to);
}

// The record must be a valid index and analysis_ set; neither is checked. A function's end is
// exclusive: 0x1000 to 0x1010 shows as 16.
QString CodeBrowser::function_cell(qsizetype record, int column) const {
    const code::Function& function = analysis_->functions()[size_t(record)];
    switch (column) {
        case kFunctionName: return function.name;
        case kFunctionStart: return hex_address(function.start);
        case kFunctionSize: return QString::number(function.end - function.start);
        default: return code::origin_text(function.origin);
    }
}

// Drops the analysis, the history and what the views show, but leaves document_, analysing_ and
// the filter text to the callers. The analysis goes first, so that a row change caused by clearing
// the list finds none and goes nowhere.
void CodeBrowser::reset(const QString& state) {
    analysis_.reset();
    history_.clear();
    functions_list->clear();
    functions_list->status_label()->setText(QStringLiteral("No functions"));
    line_references->clear(QStringLiteral("The references of the line under the caret show here."));
    uses->clear(QStringLiteral("\"Where is this used?\" on an import, an export or a string lists its uses here."));
    reference_pages->setCurrentIndex(kLineReferencesPage);
    show_state(state);
    update_buttons();
    // The annotations come from the analysis, so the visible lines must be redrawn once it is
    // gone.
    listing_->disasm_text->viewport()->update();
}

// The document is kept from the start, as go_to needs only its image and sections: targets can be
// followed before the analysis is done.
void CodeBrowser::show_analysing(const AnalysedDocument& document) {
    document_ = document;
    analysing_ = true;
    reset(kAnalysing);
    // Must come after reset, which writes "No functions" here.
    functions_list->status_label()->setText(kAnalysing);
    source_label->clear_source();
    // Emitted last, so that a receiver asking uses_unavailable_reason() sees the new state.
    emit analysis_changed();
}

// Replaces whatever was shown. The analysis must not be null, since it is read at once.
void CodeBrowser::show_analysis(std::shared_ptr<const code::CodeAnalysis> analysis,
                                const AnalysedDocument& document) {
    reset(QString());
    document_ = document;
    analysing_ = false;
    analysis_ = std::move(analysis);
    functions_list->set_records(qsizetype(analysis_->functions().size()));
    // The filter may hold text typed earlier, and textChanged fires only on a change, so the
    // search is applied again by hand.
    functions_list->search(functions_filter->text());
    source_label->set_source(document_.filepath);
    show_counts();
    // The caret has not moved, so no signal would fill the references page for the new analysis.
    show_line_references();
    listing_->disasm_text->viewport()->update();
    emit analysis_changed();
}

void CodeBrowser::show_stopped() {
    // With no analysis running there is nothing to stop, and a finished one stays on show.
    if (!analysing_) return;
    analysing_ = false;
    reset(QStringLiteral("Code analysis stopped before it was done."));
    emit analysis_changed();
}

QString CodeBrowser::uses_unavailable_reason() const {
    // Asked first, because analysis_ is also null while an analysis runs and the second reason
    // would hide this one.
    if (analysing_) return QStringLiteral("The code analysis is still running.");
    if (!analysis_) return QStringLiteral("There is no code analysis of this file.");
    return {};
}

void CodeBrowser::show_counts() {
    const QString text = QStringLiteral("%1 functions, %2 references, %3 instructions analysed")
                             .arg(QString::number(analysis_->functions().size()),
                                  QString::number(analysis_->references().size()),
                                  QString::number(analysis_->instruction_count()));
    // Goes before the tooltip is set, since show_state clears it.
    show_state(text);
    // What the analysis could not do, one line each, where the counts are.
    state_label->setToolTip(analysis_->notes().isEmpty() ? QString() : analysis_->notes().join(QLatin1Char('\n')));
}

void CodeBrowser::show_state(const QString& text) {
    state_label->setText(text);
    // Otherwise the notes of the analysis would stay attached to a later, unrelated message.
    state_label->setToolTip(QString());
}

// Decides by memory, not by content: the listed section is of this document when its data starts
// inside the image's buffer. An equal section cut from another copy of the file does not count.
// document_ holds the image, so its buffer stays allocated while it is compared. For a buffer at
// 0x5000 of 0x2000 bytes, data at 0x5400 is inside and data at 0x7000 is not.
bool CodeBrowser::listing_is_analysed() const {
    if (!listing_->section || document_.image.isEmpty()) return false;
    const char* data = listing_->section->data.constData();
    const char* image = document_.image.constData();
    return data >= image && data < image + document_.image.size();
}

// The result points into document_.sections and is valid only until document_ is replaced.
const SectionEntry* CodeBrowser::code_section_of(uint32_t address) const {
    for (const SectionEntry& section : document_.sections) {
        // Addresses below the section are skipped here, so the subtraction that follows cannot
        // wrap.
        if (!section.is_executable() || address < section.virtual_address) continue;
        // Measured by the bytes present, not the virtual size, as only those can be disassembled.
        // A section at 0x1000 with 0x200 bytes holds 0x11FF but not 0x1200.
        if (address - section.virtual_address < uint64_t(section.data.size())) return &section;
    }
    return nullptr;
}

// Moves the listing without touching the history, which is left to the callers. On failure the
// reason is in the state line.
bool CodeBrowser::show_place(uint32_t address) {
    // Both tests are needed: a section of another document can cover the same address. When both
    // hold, the section is not disassembled again.
    if (!listing_->lists_address(address) || !listing_is_analysed()) {
        const SectionEntry* section = code_section_of(address);
        if (!section) {
            // The name, when the analysis has one, tells what the unreachable target is; while the
            // analysis runs only the address is shown.
            const code::TargetName name = analysis_ ? analysis_->name_of(address) : code::TargetName{};
            show_state(QStringLiteral("%1%2 lies in no code section of the file.")
                           .arg(hex_address(address), name.text.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(name.text)));
            return false;
        }
        listing_->disassemble_section(*section, document_.architecture);
    }
    // Can fail even for an address inside the section, when the listed instructions end before it.
    if (listing_->go_to_address(address)) {
        last_place_ = address;
        return true;
    }
    show_state(QStringLiteral("%1 is after the last instruction listed.").arg(hex_address(address)));
    return false;
}

bool CodeBrowser::go_to(uint32_t address) {
    // Read before show_place, which moves the caret and may replace the listing. A caret in
    // another document's section gives no place to return to.
    const std::optional<uint64_t> from = listing_is_analysed() ? listing_->caret_address() : std::nullopt;
    if (!show_place(address)) return false;
    // Only a move that succeeded and changed the address is recorded; otherwise Back would have a
    // step that goes nowhere.
    if (from && *from != address) {
        if (const std::optional<uint32_t> left = as_rva(*from)) history_.leave(*left);
    }
    update_buttons();
    return true;
}

uint32_t CodeBrowser::current_place() const {
    const std::optional<uint64_t> caret = listing_->caret_address();
    const std::optional<uint32_t> address = caret ? as_rva(*caret) : std::nullopt;
    return address.value_or(last_place_);
}

// Uses show_place, because go_to would record a new departure and so clear the Forward places.
// After following 0x1000 to 0x2000, Back shows 0x1000 and keeps 0x2000 for Forward.
void CodeBrowser::go_back() {
    if (!history_.can_go_back()) return;
    if (const std::optional<uint32_t> place = history_.back(current_place())) show_place(*place);
    update_buttons();
}

void CodeBrowser::go_forward() {
    if (!history_.can_go_forward()) return;
    if (const std::optional<uint32_t> place = history_.forward(current_place())) show_place(*place);
    update_buttons();
}

void CodeBrowser::follow_line(int line) {
    if (!analysis_ || !listing_is_analysed()) return;
    const int entry = listing_->entry_at_line(line);
    const std::optional<uint32_t> address = entry < 0 ? std::nullopt : as_rva(listing_->full_disasm.address(entry));
    if (!address) return;
    const std::vector<code::Reference> from = analysis_->references_from(*address);
    if (from.empty()) {
        show_state(QStringLiteral("The instruction at %1 refers to no address.").arg(hex_address(*address)));
        return;
    }
    // An instruction may refer to several places: with a data reference to 0x3000 and a call to
    // 0x1400, the call wins. Without a call or jump the first reference is taken.
    const auto flow = std::find_if(from.begin(), from.end(), [](const code::Reference& r) { return is_flow(r.kind); });
    go_to(flow != from.end() ? flow->to : from.front().to);
}

std::optional<uint32_t> CodeBrowser::rva_of(const UsesTarget& target) const {
    switch (target.form) {
        case UsesTarget::Form::rva: return as_rva(target.value);
        case UsesTarget::Form::virtual_address:
            // A value below the base would wrap in the subtraction. With base 0x400000, 0x401000
            // becomes 0x1000.
            if (target.value < document_.image_base) return std::nullopt;
            return as_rva(target.value - document_.image_base);
        case UsesTarget::Form::file_offset:
            for (const SectionEntry& section : document_.sections) {
                if (target.value < section.raw_data_offset) continue;
                // Offset 0x450 in a section with raw offset 0x400 and RVA 0x1000 has delta 0x50
                // and gives 0x1050.
                const uint64_t delta = target.value - section.raw_data_offset;
                // The offset must lie within both the declared raw size and the bytes present.
                if (delta < std::min<uint64_t>(section.raw_data_size, uint64_t(section.data.size())))
                    return as_rva(section.virtual_address + delta);
            }
            // Offsets outside every section's data, such as those in the file headers, have no
            // match.
            return std::nullopt;
    }
    return std::nullopt;
}

void CodeBrowser::show_uses(const UsesTarget& target) {
    // The page is switched first, so that a result without uses is seen as well.
    reference_pages->setCurrentIndex(kUsesPage);
    const std::optional<uint32_t> address = analysis_ ? rva_of(target) : std::nullopt;
    if (!address) {
        uses->show(QStringLiteral("%1 has no address in the image.").arg(target.what), analysis_, {});
        return;
    }
    std::vector<ReferenceRow> rows;
    // In a row, true marks a reference that arrives at the address; show_line_references passes
    // false for one that leaves it.
    for (const code::Reference& reference : analysis_->references_to(*address)) rows.push_back({reference, true});
    // Made before the rows are moved into the list, as it needs their number.
    const QString title = rows.empty() ? QStringLiteral("No instruction refers to %1 (%2).")
                                             .arg(target.what, hex_address(*address))
                                       : QStringLiteral("Instructions referring to %1 (%2): %3")
                                             .arg(target.what, hex_address(*address), QString::number(rows.size()));
    uses->show(title, analysis_, std::move(rows));
    // The first use is listed at once; the others are a double-click away.
    if (!uses->rows().empty()) go_to(uses->rows().front().reference.from);
}

// Runs on each caret move. Without an analysis of the listed section the page keeps what it shows.
void CodeBrowser::show_line_references() {
    if (!analysis_ || !listing_is_analysed()) return;
    const std::optional<uint64_t> caret = listing_->caret_address();
    const std::optional<uint32_t> address = caret ? as_rva(*caret) : std::nullopt;
    if (!address) {
        line_references->clear(QStringLiteral("No instruction under the caret."));
        return;
    }
    std::vector<ReferenceRow> rows;
    // Incoming references come before outgoing ones. An instruction that jumps to itself is in
    // both groups and counts twice.
    for (const code::Reference& reference : analysis_->references_to(*address)) rows.push_back({reference, true});
    for (const code::Reference& reference : analysis_->references_from(*address)) rows.push_back({reference, false});
    const code::Function* function = analysis_->function_containing(*address);
    const QString where = function ? QStringLiteral("%1 in %2").arg(hex_address(*address), function->name)
                                   : hex_address(*address);
    const QString title = QStringLiteral("References of %1: %2").arg(where, QString::number(rows.size()));
    line_references->show(title, analysis_, std::move(rows));
}

// Has to follow each change of the history, as nothing else keeps the buttons in step with it.
void CodeBrowser::update_buttons() {
    back_button->setEnabled(history_.can_go_back());
    forward_button->setEnabled(history_.can_go_forward());
}

}  // namespace lumen
