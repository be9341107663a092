/*
 * Builds the Insights page and keeps its boxes in step with one optional Insights value. setup_ui
 * lays out a scrolled column: indicators, the wrappers link, a grid of titled boxes, then the
 * signatures and .NET boxes. display_insights stores the value and fills the boxes through
 * show_insights; while results are pending, a 50 ms timer runs check_pending, which refills what
 * has finished. Copy buttons build their text from the stored value when clicked, so they need no
 * update of their own. An event filter on the scroll area's viewport moves the grid's boxes into
 * one column and back as the width changes.
 */
#include "views/insights_widget.h"

#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "core/format.h"
#include "ui/ui_services.h"
#include "views/dotnet_insights_box.h"
#include "views/entropy_plot.h"
#include "views/indicators_view.h"
#include "views/insights_text.h"
#include "views/list_page.h"
#include "views/signatures_box.h"
#include "views/growing_text_box.h"
#include "views/paint_now.h"

namespace lumen {
namespace {

using GroupText = std::function<QString(const Insights&)>;

// A titled box: its content on the left, a "Copy" button at the top right.
// Returns the content's layout.
QVBoxLayout* add_box(QGridLayout* grid, int row, int column, int span, const QString& title, QPushButton*& copy) {
    auto* box = new QGroupBox(title);
    auto* layout = new QHBoxLayout(box);
    auto* content = new QVBoxLayout;
    layout->addLayout(content, 1);
    copy = new QPushButton(QStringLiteral("Copy"));
    copy->setEnabled(false);
    layout->addWidget(copy, 0, Qt::AlignTop);
    grid->addWidget(box, row, column, 1, span);
    return content;
}

// A read-only, selectable text box as tall as its text, its long values
// wrapped: the page holds the one scroll bar. `lines` is kept while the text is shorter.
QPlainTextEdit* add_text(QVBoxLayout* layout, int lines) {
    // At most 2 lines are kept, whatever the box asks for: the 14 lines of the suspicious strings
    // become min(14, 2) = 2, and a longer text grows the box.
    auto* text = new GrowingTextBox(std::min(lines, 2));
    // Selection flags without Qt::TextEditable: the text can be selected with mouse or keys, but
    // not changed.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFont(QFont(QStringLiteral("Courier"), 9));
    // At the top of its box when a neighbouring box makes the row taller.
    layout->addWidget(text, 0, Qt::AlignTop);
    return text;
}

// Puts every box of the grid in one column, in reading order, while the page
// is narrower than `narrow_below`, and back in its place when it widens, so
// that two boxes side by side never squeeze their text to a few letters.
class SingleColumnWhenNarrow : public QObject {
public:
    SingleColumnWhenNarrow(QGridLayout* grid, QWidget* page, int narrow_below)
        : QObject(page), grid_(grid), narrow_below_(narrow_below) {
        // As a child of `page`, the filter is deleted with it, so nobody keeps a pointer to it.
        page->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            // The limit itself counts as wide: with 640, a width of 639 gives one column and 640
            // gives two. Only a change of state rearranges the grid, not each step of a drag.
            const bool narrow = static_cast<QWidget*>(watched)->width() < narrow_below_;
            if (narrow != narrow_) arrange(narrow);
        }
        // The event is only observed: returning true would withhold the resize from the page
        // itself.
        return false;
    }

private:
    struct Place {
        QWidget* box;
        int row, column, row_span, column_span;
    };
    void arrange(bool narrow) {
        // Places are read once, on the first change, while the grid still has its original
        // arrangement; later calls would find moved cells. Boxes added to the grid after that are
        // not rearranged.
        if (places_.isEmpty()) {
            for (int i = 0; i < grid_->count(); ++i) {
                Place place{grid_->itemAt(i)->widget(), 0, 0, 1, 1};
                grid_->getItemPosition(i, &place.row, &place.column, &place.row_span, &place.column_span);
                if (place.box) places_.append(place);
            }
            // Row first, then column: Build (1, 0), Version and manifest (1, 1) and the entropy
            // map (2, 0) take rows 1, 2 and 3 of the single column, below Fingerprints in row 0.
            std::stable_sort(places_.begin(), places_.end(), [](const Place& a, const Place& b) {
                return a.row != b.row ? a.row < b.row : a.column < b.column;
            });
        }
        narrow_ = narrow;
        // Every box leaves the grid before one is put back, so no old cell overlaps a new one.
        // removeWidget neither deletes the box nor changes its parent.
        for (const Place& place : places_) grid_->removeWidget(place.box);
        int row = 0;
        for (const Place& place : places_) {
            // Spans both columns because column 1 keeps its stretch: in column 0 alone, a box
            // would leave that share empty.
            if (narrow) grid_->addWidget(place.box, row++, 0, 1, 2);
            else grid_->addWidget(place.box, place.row, place.column, place.row_span, place.column_span);
        }
    }

    QGridLayout* grid_;
    int narrow_below_;
    bool narrow_ = false;
    QList<Place> places_;
};

}  // namespace

InsightsWidget::InsightsWidget(QWidget* parent) : QWidget(parent) {
    setup_ui();
    // Not started here: display_insights starts the timer only for a value that still has pending
    // jobs.
    pending_timer_ = new QTimer(this);
    pending_timer_->setInterval(50);
    connect(pending_timer_, &QTimer::timeout, this, &InsightsWidget::check_pending);
}

void InsightsWidget::check_pending() {
    if (!insights_) return;
    // Noted before take_pending, which may clear the flags: a flag set here and clear afterwards
    // means that its result has just arrived.
    const bool image_pending = bool(insights_->pending_image);
    const bool fuzzy_pending = bool(insights_->pending_fuzzy);
    if (insights_->take_pending(false)) pending_timer_->stop();
    // An image result refills every box, which also covers a fuzzy result from the same round. A
    // fuzzy result alone rewrites only the fingerprints, so selections in the other boxes survive.
    if (image_pending && !insights_->pending_image) {
        show_insights();
    } else if (fuzzy_pending && !insights_->pending_fuzzy) {
        // The lumen:: prefix is needed: inside the class, the member fingerprints_text hides the
        // function of that name.
        fingerprints_text->setPlainText(lumen::fingerprints_text(*insights_));
    } else {
        return;
    }
    // The boxes grow to their new texts: laid out and painted now rather
    // than over the next rounds of events.
    paint_now(this);
}

void InsightsWidget::setup_ui() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    // Boxes wrap to the page's width and grow down: only the page scrolls, and
    // sideways only in a pane narrower than the boxes' buttons and tables.
    outer->addWidget(scroll);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    scroll->setWidget(content);
    indicators_view = new IndicatorsView;
    layout->addWidget(indicators_view);
    wrappers_label = new QLabel;
    wrappers_label->setTextFormat(Qt::RichText);
    wrappers_label->setWordWrap(true);
    wrappers_label->hide();
    connect(wrappers_label, &QLabel::linkActivated, this, &InsightsWidget::wrappers_requested);
    layout->addWidget(wrappers_label);

    // Each box: title, place in the grid (row, column, columns spanned), the
    // text its Copy button takes, and its text box's height in lines (0: the
    // entropy map instead). Read left to right, top to bottom.
    struct Box {
        QString title;
        int row, column, span;
        GroupText text_of;
        QPlainTextEdit** text;
        int lines;
    };
    const QList<Box> boxes = {
        {QStringLiteral("Fingerprints"), 0, 0, 2, lumen::fingerprints_text, &fingerprints_text, 7},
        {QStringLiteral("Build"), 1, 0, 1, lumen::build_text, &build_text, 10},
        {QStringLiteral("Version and manifest"), 1, 1, 1, version_manifest_text, &version_text, 10},
        {QStringLiteral("Entropy map"), 2, 0, 2, entropy_text, nullptr, 0},
        {QStringLiteral("Suspicious strings"), 3, 0, 1, suspicious_strings_text, &strings_text, 14},
        {QStringLiteral("Loader notes"), 3, 1, 1, loader_notes_text, &notes_text, 14},
        {QStringLiteral("Mitigations"), 4, 0, 2, lumen::mitigations_text, &mitigations_text, 11},
    };
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    for (const Box& b : boxes) {
        QPushButton* copy = nullptr;
        QVBoxLayout* box_content = add_box(grid, b.row, b.column, b.span, b.title, copy);
        copy_buttons.append(copy);
        // Captured by value: `boxes` is local to setup_ui, while the button is clicked long after
        // it returns.
        const GroupText text_of = b.text_of;
        connect(copy, &QPushButton::clicked, this, [this, text_of] {
            if (insights_) ui::services().set_clipboard_text(text_of(*insights_));
        });
        if (b.text) {
            *b.text = add_text(box_content, b.lines);
            continue;
        }
        auto* row = new QHBoxLayout;
        entropy_plot = new EntropyPlot;
        row->addWidget(entropy_plot, 5);
        section_table = make_section_list()->table();
        row->addWidget(section_table, 4);
        box_content->addLayout(row);
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    signatures_box = new SignaturesBox;
    layout->addWidget(signatures_box);
    dotnet_box = new DotnetInsightsBox;
    layout->addWidget(dotnet_box);
    layout->addStretch();
    // Watches the viewport, not the content: the viewport's width is what the pane really offers,
    // while the content can be wider when its minimum width does not fit.
    new SingleColumnWhenNarrow(grid, scroll->viewport(), 640);
}

ListPage* InsightsWidget::make_section_list() {
    // Sized up front so that each column can be set by its enumerator. The lambdas read sections_
    // whenever a cell's text is needed, so the list must never be given more records than
    // sections_ holds.
    QList<RecordColumn> columns(kSectionColumnCount);
    columns[kSectionName] = field_column(QStringLiteral("Name"), sections_, &SectionEntropy::name);
    columns[kSectionRawRange] = {QStringLiteral("Raw range"), [this](qsizetype i, qsizetype) {
                                     return raw_range_text(sections_.at(i).raw_offset, sections_.at(i).raw_size);
                                 }};
    columns[kSectionEntropy] = {QStringLiteral("Entropy"),
                                [this](qsizetype i, qsizetype) { return fixed_decimals(sections_.at(i).entropy, 2); }};
    columns[kSectionWarning] = {QStringLiteral("Warning"), [this](qsizetype i, qsizetype) {
                                    return sections_.at(i).writable_executable
                                               ? QStringLiteral("\u26A0 writable and executable")
                                               : QString();
                                }};
    for (RecordColumn& column : columns) column.width = ColumnWidth::contents();
    ListLook look;
    look.row_numbers = false;
    look.editable = false;
    look.fixed_row_height = false;
    look.cut_text_tooltips = false;
    section_list_ = new ListPage(columns, look, this);
    return section_list_;
}

// The order matters: cells are read from sections_, so the new list is stored before set_records
// measures the columns, and the table's height is fitted last, to the new rows.
void InsightsWidget::show_sections(const QList<SectionEntropy>& sections) {
    sections_ = sections;
    section_list_->set_records(sections_.size());
    fit_table_height(section_table);
}

// Needs insights_ to hold a value; both callers check that first.
void InsightsWidget::show_insights() {
    const Insights& in = *insights_;
    fingerprints_text->setPlainText(lumen::fingerprints_text(in));
    build_text->setPlainText(lumen::build_text(in));
    version_text->setPlainText(version_manifest_text(in));
    entropy_plot->set_map(in.entropy);
    show_sections(in.entropy.sections);
    strings_text->setPlainText(suspicious_strings_text(in));
    notes_text->setPlainText(loader_notes_text(in));
    mitigations_text->setPlainText(lumen::mitigations_text(in));
    signatures_box->show_trust(in.trust, bool(in.pending_image));
    // Emitted on every refill that has trust, so a receiver must accept it more than once for the
    // same document.
    if (in.trust) emit trust_shown(*in.trust);
    dotnet_box->display(&in);
}

void InsightsWidget::display_insights(const std::optional<Insights>& insights) {
    // Each file is read from the top.
    if (auto* scroll = findChild<QScrollArea*>()) scroll->verticalScrollBar()->setValue(0);
    insights_ = insights;
    // Ends the polling for the previous value; it restarts below only if the new one has pending
    // jobs.
    pending_timer_->stop();
    for (QPushButton* copy : copy_buttons) copy->setEnabled(bool(insights));
    if (!insights) {
        for (QPlainTextEdit* text : {fingerprints_text, build_text, version_text, strings_text, notes_text, mitigations_text})
            text->clear();
        entropy_plot->set_map({});
        signatures_box->show_trust(std::nullopt, false);
        sections_.clear();
        section_list_->clear();
        dotnet_box->display(nullptr);
        fit_table_height(section_table);
        return;
    }
    show_insights();
    if (insights_->pending_fuzzy || insights_->pending_image) pending_timer_->start();
}

void InsightsWidget::show_wrappers(const QString& line) {
    // Escaped because the label shows rich text: a "<" in the line could otherwise be read as the
    // start of a tag.
    wrappers_label->setText(QStringLiteral("<a href=\"#wrappers\" style=\"color:#4fb3ff\">%1</a>").arg(line.toHtmlEscaped()));
    wrappers_label->setToolTip(line);
    wrappers_label->setVisible(!line.isEmpty());
}

}  // namespace lumen
