#include "views/strings_widget.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "core/format.h"
#include "ui/file_writer.h"
#include "ui/ui_services.h"
#include "views/flow_layout.h"
#include "views/where_used.h"

namespace lumen {
namespace {

constexpr int kStringColumnWidth = 500;
// The String column gives way down to this many characters, so that the
// other three stay on screen.
constexpr int kStringMinimumCharacters = 16;
// The other columns fit their widest text up to this many characters.
constexpr int kColumnCharacters = 24;
// Characters of a string that name it in "Where is this used?".
constexpr qsizetype kShownCharacters = 60;
// The most rows the table lists: its height in pixels is an int, which rows
// up to 64 pixels tall keep in range. Only a hostile section table comes
// near (65,535 headers over the whole file list each header's name once per
// header: some four billion strings).
constexpr qsizetype kMaxTableRows = std::numeric_limits<int>::max() / 64;
// Below that, the table lists at most twice the distinct strings, and at
// least this many rows: the table's row header holds 16 bytes a row, which
// sections that show the same bytes over and over would otherwise make
// hundreds of megabytes from a file of one. Sections that do not overlap
// show each distinct string once and are never cut.
constexpr qsizetype kRowsListedAlways = qsizetype(1) << 18;

qsizetype most_rows_listed(const StringTable& strings) {
    return std::min(kMaxTableRows, std::max(kRowsListedAlways, 2 * strings.stored_size()));
}
// Rows written to the export file at a time.
constexpr int kExportPiece = 1 << 16;

}  // namespace

StringsWidget::StringsWidget(QWidget* parent) : QWidget(parent) { setup_ui(); }

void StringsWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);

    // Wraps onto more rows in a narrow window rather than clipping the button.
    auto* controls = new FlowLayout;
    controls->addWidget(new QLabel(QStringLiteral("Search:")));
    search_box = new QLineEdit;
    search_box->setMinimumWidth(160);
    controls->addWidget(search_box);
    controls->addWidget(new QLabel(QStringLiteral("Encoding:")));
    encoding_filter = new QComboBox;
    encoding_filter->addItems({QStringLiteral("All"), QStringLiteral("ASCII"), QStringLiteral("Unicode")});
    controls->addWidget(encoding_filter);
    controls->addWidget(new QLabel(QStringLiteral("Min Length:")));
    min_length = new QComboBox;
    min_length->addItems({QStringLiteral("4"), QStringLiteral("8"), QStringLiteral("16"), QStringLiteral("32")});
    controls->addWidget(min_length);
    auto* export_button = new QPushButton(QStringLiteral("Export to File..."));
    controls->addWidget(export_button);
    controls->addStretch();
    layout->addLayout(controls);

    QList<RecordColumn> columns(kColumnCount);
    for (int column = 0; column < kColumnCount; ++column) {
        columns[column].text = [this, column](qsizetype record, qsizetype max_characters) {
            return string_cell(record, column, max_characters);
        };
    }
    columns[kString].title = QStringLiteral("String");
    columns[kString].width = ColumnWidth::yielding(kStringColumnWidth, kStringMinimumCharacters);
    columns[kOffset].title = QStringLiteral("Offset");
    // The widest texts of these two come from the table without making every entry.
    columns[kOffset].width = ColumnWidth::fit(kColumnCharacters, [this] {
        return strings.isEmpty() ? QString() : hex_address(strings.greatest_offset());
    });
    columns[kSection].title = QStringLiteral("Section");
    columns[kSection].width = ColumnWidth::fit(kColumnCharacters, [this] {
        QString longest;
        for (const QString& name : strings.section_names())
            if (name.size() > longest.size()) longest = name;
        return longest;
    });
    columns[kEncoding].title = QStringLiteral("Encoding");
    // Where the string lies in the file, beside its offset in the section.
    columns[kFileOffset].title = QStringLiteral("File Offset");
    columns[kFileOffset].width = ColumnWidth::fit(kColumnCharacters, [this] {
        return strings.isEmpty() ? QString() : hex_address(strings.greatest_file_offset());
    });
    ListLook look;
    look.status = QStringLiteral("Displaying %1 of %2 strings");
    look.max_rows = kMaxTableRows;
    page_ = new ListPage(columns, look, this);
    strings_table = page_->table();
    strings_model = page_->model();
    layout->addWidget(strings_table);

    status_label = page_->status_label();
    status_label->setText(QStringLiteral("No strings loaded"));
    layout->addWidget(status_label);

    uses = new WhereUsedMenu(strings_table, [this](qsizetype record) -> std::optional<UsesTarget> {
        const StringEntry entry = strings.at(record, kShownCharacters);
        if (!entry.file_offset) return std::nullopt;
        return UsesTarget{QLatin1Char('"') + entry.value + QLatin1Char('"'), UsesTarget::Form::file_offset,
                          *entry.file_offset};
    });

    connect(search_box, &QLineEdit::textChanged, this, &StringsWidget::filter_strings);
    connect(encoding_filter, &QComboBox::currentIndexChanged, this, &StringsWidget::filter_strings);
    connect(min_length, &QComboBox::currentIndexChanged, this, &StringsWidget::filter_strings);
    connect(export_button, &QPushButton::clicked, this, &StringsWidget::export_strings);
}

void StringsWidget::display_strings(const StringTable& new_strings) {
    strings = new_strings;
    rows_.reset();
    query_.reset();
    page_->set_max_rows(most_rows_listed(strings));
    page_->set_records(strings.size());
    page_->fix_status_size();
    filter_strings();
}

void StringsWidget::filter_strings() {
    StringQuery query;
    query.search = search_box->text();
    query.encoding = encoding_filter->currentText().toLower();
    if (query.encoding == QLatin1String("all")) query.encoding.clear();
    query.min_length = min_length->currentText().toInt();
    if (finds_every_string(strings, query)) {
        rows_.reset();
    } else {
        // Found from the distinct strings; a narrower query tests only the ones on display.
        const bool narrows = query_ && rows_ && query.narrows(*query_);
        rows_ = std::make_shared<const StringRows>(find_string_rows(strings, query, narrows ? rows_.get() : nullptr));
    }
    query_ = query;
    const qsizetype passing = rows_ ? rows_->size() : strings.size();
    if (rows_) page_->show_rows(passing, [rows = rows_](qsizetype k) { return rows->row(k); });
    else page_->show_rows(nullptr);
    const qsizetype listed = page_->listed(passing);
    if (listed < passing && !cut_label) {
        // Made the first time a table is cut; the tab has no such line before.
        cut_label = new QLabel;
        cut_label->setWordWrap(true);
        layout()->addWidget(cut_label);
    }
    if (cut_label) cut_label->setVisible(listed < passing);
    if (listed < passing) {
        const QString why = listed == kMaxTableRows
                                ? QStringLiteral("as many as it holds")
                                : QStringLiteral("the sections overlap and show the same %1 distinct strings over "
                                                 "and over")
                                      .arg(strings.stored_size());
        cut_label->setText(QStringLiteral("%1 strings pass; the table lists the first %2 of them (%3), and the export "
                                          "writes those.")
                               .arg(passing)
                               .arg(listed)
                               .arg(why));
    }
}

void StringsWidget::export_strings() {
    if (strings.isEmpty()) {
        ui::warning(this, QStringLiteral("No Strings"), QStringLiteral("No strings to export"));
        return;
    }
    const QString path = ui::services().save_file_name(this, QStringLiteral("Export Strings"),
                                                       QStringLiteral("strings.txt"),
                                                       QStringLiteral("Text Files (*.txt);;All Files (*.*)"));
    if (path.isEmpty()) return;

    // Written in pieces: the rows on display may be millions.
    const int rows = strings_model->rowCount();
    int row = 0;
    const auto next = [&](QString& text) {
        if (row >= rows) return false;
        text.clear();
        for (const int end = std::min(rows, row + kExportPiece); row < end; ++row) {
            text += QLatin1Char('[') + strings_model->text(row, kOffset) + QStringLiteral("] (") +
                    strings_model->text(row, kSection) + QLatin1Char('/') +
                    strings_model->text(row, kEncoding) + QStringLiteral(") ") +
                    strings_model->text(row, kString) + QLatin1Char('\n');
        }
        return true;
    };
    if (auto error = ui::write_text_file(path, next, true)) {
        ui::critical(this, QStringLiteral("Error"), QStringLiteral("Failed to export strings:\n") + *error);
        return;
    }
    ui::information(this, QStringLiteral("Success"), QStringLiteral("Strings exported to:\n") + path);
}

QString StringsWidget::string_cell(qsizetype record, int column, qsizetype max_characters) const {
    // Only the String column needs the value, and a cell only its start.
    const qsizetype wanted = column != kString ? 0 : max_characters < 0 ? -1 : max_characters + 1;
    const StringEntry entry = strings.at(record, wanted);
    switch (column) {
        case kString: return entry.value;
        case kOffset: return hex_address(entry.offset);
        case kSection: return entry.section;
        case kFileOffset: return entry.file_offset ? hex_address(*entry.file_offset) : QString();
        default: return entry.encoding;
    }
}

}  // namespace lumen
