/*
 * Shows the computed indicators as a summary with links to the strongest ones and as a filterable
 * table of all of them. display_indicators keeps the data, flattens it into rows of plain text for
 * the table and refills the summary labels. Clicking a summary link or activating a table row ends
 * in activate, which emits the first piece of evidence for others to open. Table rows are
 * positions on screen while records are positions in the indicator list, so record_of translates
 * between them before the list is touched.
 */
#include "views/indicators_view.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/ui_services.h"
#include "views/list_page.h"

namespace lumen {
namespace {

// Condenses the evidence into one table cell: the first text and a count of the rest. Three pieces
// give the first text followed by "(+2 more)", a single piece gives just its text, and none gives
// an empty cell.
QString evidence_summary(const Indicator& indicator) {
    if (indicator.evidence.isEmpty()) return QString();
    QString text = indicator.evidence.first().text;
    if (indicator.evidence.size() > 1) text += QStringLiteral(" (+%1 more)").arg(indicator.evidence.size() - 1);
    return text;
}

}  // namespace

IndicatorsView::IndicatorsView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* summary = new QGroupBox(QStringLiteral("Indicators"));
    auto* summary_layout = new QVBoxLayout(summary);
    auto* top = new QHBoxLayout;
    counts_label = new QLabel(QStringLiteral("No file loaded"));
    counts_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    counts_label->setWordWrap(true);
    top->addWidget(counts_label, 1);
    copy_button = new QPushButton(QStringLiteral("Copy"));
    // Stays disabled until display_indicators receives a result, as there is nothing to copy
    // before that.
    copy_button->setEnabled(false);
    top->addWidget(copy_button, 0, Qt::AlignTop);
    summary_layout->addLayout(top);
    // The labels are made once and reused for each result; show_strongest fills and shows as many
    // as there are indicators and hides the rest.
    for (int i = 0; i < kStrongest; ++i) {
        auto* label = new QLabel;
        label->setTextFormat(Qt::RichText);
        label->setWordWrap(true);  // a long reason wraps instead of widening the page
        // The label does not open links itself but emits linkActivated, from the mouse or the
        // keyboard.
        label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        label->setVisible(false);
        // The lambda keeps its own copy of i and ignores the link's target. Label i shows
        // indicator i of the list, so i serves directly as the record index.
        connect(label, &QLabel::linkActivated, this, [this, i] { activate(i); });
        summary_layout->addWidget(label);
        strongest_labels.append(label);
    }
    layout->addWidget(summary);

    QList<RecordColumn> columns(kColumnCount);
    columns[kSeverity] = field_column(QStringLiteral("Severity"), rows_, &Row::severity, ColumnWidth::fit(10), true);
    columns[kCategory] = field_column(QStringLiteral("Category"), rows_, &Row::category, ColumnWidth::fit(24), true);
    columns[kTechnique] = field_column(QStringLiteral("Technique"), rows_, &Row::technique, ColumnWidth::fit(10), true);
    columns[kId] = field_column(QStringLiteral("Indicator"), rows_, &Row::id, ColumnWidth::fit(32), true);
    columns[kReason] = field_column(QStringLiteral("Reason"), rows_, &Row::reason, ColumnWidth::fit(80), true);
    columns[kEvidence] = field_column(QStringLiteral("Evidence"), rows_, &Row::evidence, {}, true);
    // Every cell gives its record's index, for acting on the row.
    for (RecordColumn& column : columns) column.value = [](qsizetype record) { return QVariant(qlonglong(record)); };
    ListLook look;
    look.row_numbers = false;
    look.editable = false;
    look.status = QStringLiteral("%1 of %2 indicators");
    list_ = new ListPage(columns, look, this);
    table = list_->table();
    // copy_rows relies on whole-row selection: selectedRows reports a row only when all its
    // columns are selected.
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setMinimumHeight(220);
    status_label = list_->status_label();

    auto* list_box = new QGroupBox(QStringLiteral("All indicators"));
    auto* list_layout = new QVBoxLayout(list_box);
    auto* filter_row = new QHBoxLayout;
    filter_row->addWidget(new QLabel(QStringLiteral("Filter:")));
    filter_box = new QLineEdit;
    filter_box->setPlaceholderText(QStringLiteral("severity, category, technique, indicator, reason or evidence"));
    filter_row->addWidget(filter_box, 1);
    list_layout->addLayout(filter_row);
    list_layout->addWidget(table);
    list_layout->addWidget(status_label);
    layout->addWidget(list_box);

    connect(filter_box, &QLineEdit::textChanged, this, [this](const QString& text) { list_->search(text); });
    // The activated index is a table position, which under a filter differs from the record index,
    // hence the translation.
    connect(table, &QTableView::activated, this, [this](const QModelIndex& index) { activate(record_of(index.row())); });
    connect(copy_button, &QPushButton::clicked, this, &IndicatorsView::copy_rows);
}

void IndicatorsView::set_unavailable(const QString& reason) {
    // The reason is remembered even while indicators are shown, but the label changes only when
    // there are none. It can therefore be set before or after display_indicators, and it reappears
    // when the view is later emptied.
    unavailable_ = reason;
    if (!indicators_) counts_label->setText(reason.isEmpty() ? QStringLiteral("No file loaded")
                                                             : QStringLiteral("Indicators unavailable: ") + reason);
}

void IndicatorsView::display_indicators(const std::optional<Indicators>& indicators) {
    // Takes a new result or, given none, empties the view. The copy is kept because links, rows
    // and copying look up full indicators in it later, while rows_ holds just the text of the
    // cells.
    indicators_ = indicators;
    rows_.clear();
    filter_box->clear();
    copy_button->setEnabled(bool(indicators));
    if (!indicators) {
        list_->clear();
        for (QLabel* label : strongest_labels) label->setVisible(false);
        // Rewrites the counts label from the remembered reason. This works because indicators_ is
        // already empty at this point.
        set_unavailable(unavailable_);
        status_label->clear();
        return;
    }
    for (const Indicator& i : indicators->list)
        rows_.append({severity_name(i.severity), i.category, i.technique, i.id, i.reason, evidence_summary(i)});
    list_->set_records(rows_.size());
    list_->show_rows(nullptr);
    counts_label->setText(QStringLiteral("High: %1   Medium: %2   Low: %3   Info: %4   (ordered by weight; weights sort, they do not judge)")
                              .arg(indicators->count(Severity::high))
                              .arg(indicators->count(Severity::medium))
                              .arg(indicators->count(Severity::low))
                              .arg(indicators->count(Severity::info)));
    show_strongest();
}

void IndicatorsView::show_strongest() {
    // Needs indicators_ to be set; display_indicators calls it after its early return for a
    // missing result. It takes the first entries of the list as they stand, so the strongest come
    // first only because the list arrives in that order.
    const QList<Indicator>& list = indicators_->list;
    for (int i = 0; i < kStrongest; ++i) {
        QLabel* label = strongest_labels[i];
        // With three indicators, labels 0 to 2 are shown and labels 3 and 4 are hidden, which also
        // removes what a longer earlier result left there.
        label->setVisible(i < list.size());
        if (i >= list.size()) continue;
        const Indicator& ind = list[i];
        // The labels render rich text, so evidence and reason are escaped; a "<" in them would
        // otherwise be taken as markup.
        const QString where = ind.evidence.isEmpty() ? QString() : ind.evidence.first().text.toHtmlEscaped();
        // The link in a colour that reads on the dark theme as on a light one.
        label->setText(QStringLiteral("%1. [%2] %3 &mdash; <a href=\"#%4\" style=\"color:#4fb3ff\">%5</a>")
                           .arg(i + 1)
                           .arg(severity_name(ind.severity), ind.reason.toHtmlEscaped())
                           .arg(i)
                           .arg(where.isEmpty() ? QStringLiteral("headers") : where));
    }
}

// Reads the record index that each cell carries under Qt::UserRole. Every column returns the same
// number, so kId is as good as any. A position without a value gives -1, which both callers
// reject.
qsizetype IndicatorsView::record_of(int row) const {
    const QVariant record = list_->model()->data(list_->model()->index(row, kId), Qt::UserRole);
    return record.isValid() ? qsizetype(record.toLongLong()) : -1;
}

void IndicatorsView::activate(qsizetype record) {
    // Covers an emptied view, the -1 from record_of, and summary labels beyond the end of a short
    // list.
    if (!indicators_ || record < 0 || record >= indicators_->list.size()) return;
    const Indicator& indicator = indicators_->list[record];
    // An indicator without evidence emits nothing, so its link or row simply does not react.
    if (!indicator.evidence.isEmpty()) emit evidence_requested(indicator.evidence.first());
}

// Writes the rows in the order given, one indicator_text per row, and skips rows that have no
// valid record.
QString IndicatorsView::rows_text(const QList<int>& rows) const {
    QStringList lines;
    for (int row : rows) {
        const qsizetype record = record_of(row);
        if (indicators_ && record >= 0 && record < indicators_->list.size())
            lines.append(indicator_text(indicators_->list[record]));
    }
    return lines.join(QLatin1Char('\n'));
}

void IndicatorsView::copy_rows() {
    QList<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows()) rows.append(index.row());
    // The selection model does not promise table order, so the rows are sorted to make the copied
    // text read from top to bottom.
    std::sort(rows.begin(), rows.end());
    // With no selection, the rows the model currently has are taken instead, already in order.
    if (rows.isEmpty())
        for (int row = 0; row < list_->model()->rowCount(); ++row) rows.append(row);
    ui::services().set_clipboard_text(rows_text(rows));
}

}  // namespace lumen
