/*
 * Shows a list of code references in a table under a title, and asks to go to the other end of a
 * reference when its row is activated. show() stores the rows together with the analysis that
 * names them, then resets the list's record count. Cells are worked out from both only when
 * needed, so the two are kept until the next show() or clear().
 */
#include "views/reference_list.h"

#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>
#include <utility>

#include "core/format.h"
#include "views/eliding_label.h"
#include "views/list_page.h"

namespace lumen {
namespace {

// Names and functions fit their longest text up to this many characters.
constexpr int kNameCharacters = 48;

}  // namespace

ReferenceList::ReferenceList(QObject* owner) : QObject(owner) {
    QList<RecordColumn> columns(kColumnCount);
    const QStringList titles{QStringLiteral("Direction"), QStringLiteral("Address"), QStringLiteral("Kind"),
                             QStringLiteral("Function"), QStringLiteral("Name")};
    for (int column = 0; column < kColumnCount; ++column) {
        columns[column].title = titles.at(column);
        // `column` is captured by value, so each column's function keeps its own number after the
        // loop has moved on.
        columns[column].text = [this, column](qsizetype row, qsizetype) { return cell(row, column); };
        columns[column].width = ColumnWidth::fit(kNameCharacters);
    }
    ListLook look;
    look.row_numbers = false;
    look.editable = false;
    look.single_row_selection = true;
    list_ = new ListPage(columns, look, this);

    page_ = new QWidget;
    auto* layout = new QVBoxLayout(page_);
    layout->setContentsMargins(0, 0, 0, 0);
    // One line, cut with "…" in a narrow pane and whole in its tooltip.
    title_ = new ElidingLabel;
    // Names come from the file: never read as rich text.
    title_->setTextFormat(Qt::PlainText);
    layout->addWidget(title_);
    layout->addWidget(list_->table());
    connect(list_->table(), &QTableView::activated, this, [this](const QModelIndex& index) {
        // The table row is translated to a record index first, because the list may show records
        // in a different sequence from rows_. The bounds check ignores an index that has no row
        // behind it.
        const qsizetype row = list_->model()->record(index.row());
        if (row >= 0 && size_t(row) < rows_.size()) emit go_to_requested(rows_[size_t(row)].other_end());
    });
}

QTableView* ReferenceList::table() const { return list_->table(); }

void ReferenceList::show(const QString& title, std::shared_ptr<const code::CodeAnalysis> analysis,
                         std::vector<ReferenceRow> rows) {
    title_->setText(title);
    analysis_ = std::move(analysis);
    rows_ = std::move(rows);
    // This comes last: cells read rows_ and analysis_ on demand, so both must already hold the new
    // data when the table is told of its new size.
    list_->set_records(qsizetype(rows_.size()));
}

// Passing no analysis also gives up this list's share of the old one.
void ReferenceList::clear(const QString& title) { show(title, nullptr, {}); }

// Without an analysis, the function and name cells are empty while the others still work. An
// address outside every known function also leaves the function cell empty.
QString ReferenceList::cell(qsizetype row, int column) const {
    const ReferenceRow& shown = rows_.at(size_t(row));
    const uint32_t other = shown.other_end();
    switch (column) {
        case kDirection: return shown.incoming ? QStringLiteral("from") : QStringLiteral("to");
        case kAddress: return hex_address(other);
        case kKind: return code::reference_kind_text(shown.reference.kind);
        case kFunction: {
            const code::Function* function = analysis_ ? analysis_->function_containing(other) : nullptr;
            return function ? function->name : QString();
        }
        // Handles the remaining column, kName.
        default: return analysis_ ? analysis_->name_of(other).text : QString();
    }
}

}  // namespace lumen
