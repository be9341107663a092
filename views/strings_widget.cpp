#include "views/strings_widget.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "ui/file_writer.h"
#include "ui/ui_services.h"
#include "core/format.h"
#include "views/column_fit.h"
#include "views/record_table_model.h"
#include "model/string_search.h"

namespace lumen {
namespace {

enum Column { kString, kOffset, kSection, kEncoding };

constexpr int kStringColumnWidth = 500;

QString status_text(const QString& shown, const QString& total) {
    return QStringLiteral("Displaying %1 of %2 strings").arg(shown, total);
}

// The status line changes on every search. At a fixed size, wide enough for
// any count of `total` strings, a change neither re-lays out nor repaints
// the rest of the tab.
void fix_status_size(QLabel* label, qsizetype total) {
    const QFontMetrics metrics = label->fontMetrics();
    QChar widest_digit = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest_digit))
            widest_digit = QLatin1Char(digit);
    const QString count(QString::number(total).size(), widest_digit);
    label->setText(status_text(count, count));
    label->setFixedSize(label->sizeHint());
}

}  // namespace

StringsWidget::StringsWidget(QWidget* parent) : QWidget(parent) { setup_ui(); }

void StringsWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Search:")));
    search_box = new QLineEdit;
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

    strings_model = new RecordTableModel(
        {QStringLiteral("String"), QStringLiteral("Offset"), QStringLiteral("Section"),
         QStringLiteral("Encoding")},
        [this](qsizetype record, int column, qsizetype max_characters) {
            return string_cell(record, column, max_characters);
        },
        this);
    strings_table = make_record_table(strings_model);
    strings_table->setColumnWidth(kString, kStringColumnWidth);
    // The String column gives way so that the other three stay on screen.
    string_column = new YieldingColumn(strings_table, kString, kStringColumnWidth,
                                       character_cap(strings_table, 16));
    layout->addWidget(strings_table);

    status_label = new QLabel(QStringLiteral("No strings loaded"));
    layout->addWidget(status_label);

    connect(search_box, &QLineEdit::textChanged, this, &StringsWidget::filter_strings);
    connect(encoding_filter, &QComboBox::currentIndexChanged, this, &StringsWidget::filter_strings);
    connect(min_length, &QComboBox::currentIndexChanged, this, &StringsWidget::filter_strings);
    connect(export_button, &QPushButton::clicked, this, &StringsWidget::export_strings);
}

void StringsWidget::display_strings(const StringTable& new_strings) {
    strings = new_strings;
    shown_query_.reset();
    fix_status_size(status_label, strings.size());
    filter_strings();
    // Sized for every string, not only the ones on display, so that the
    // columns keep their widths while the search changes.
    const int cap = character_cap(strings_table, 24);
    const QString widest_offset = strings.isEmpty() ? QString() : hex_address(strings.greatest_offset());
    strings_table->setColumnWidth(kOffset, text_column_width(strings_table, kOffset, widest_offset, cap));
    const QStringList sections = strings.section_names();
    fit_column(strings_table, kSection, cap, sections.size(), [&](qsizetype i) { return sections[i]; });
    string_column->update();
}

void StringsWidget::filter_strings() {
    StringQuery query;
    query.search = search_box->text();
    query.encoding = encoding_filter->currentText().toLower();
    if (query.encoding == QLatin1String("all")) query.encoding.clear();
    query.min_length = min_length->currentText().toInt();

    qsizetype shown = strings.size();
    if (finds_every_string(strings, query)) {
        // The usual first view: no list of every index is made or kept.
        shown_rows_.reset();
        strings_model->show_all_records(shown);
    } else {
        // A query that only narrows the one on display tests the rows on display.
        const bool narrows = shown_query_ && query.narrows(*shown_query_);
        shown_rows_ = find_strings(strings, query, narrows && shown_rows_ ? &*shown_rows_ : nullptr);
        shown = shown_rows_->size();
        strings_model->show_records(*shown_rows_);
    }
    shown_query_ = query;
    status_label->setText(status_text(QString::number(shown), QString::number(strings.size())));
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

    QString text;
    for (int row = 0; row < strings_model->rowCount(); ++row) {
        text += QLatin1Char('[') + strings_model->text(row, kOffset) + QStringLiteral("] (") +
                strings_model->text(row, kSection) + QLatin1Char('/') +
                strings_model->text(row, kEncoding) + QStringLiteral(") ") +
                strings_model->text(row, kString) + QLatin1Char('\n');
    }
    if (auto error = ui::write_text_file(path, text, true)) {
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
        default: return entry.encoding;
    }
}

}  // namespace lumen
