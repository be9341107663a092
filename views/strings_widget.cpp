#include "views/strings_widget.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "ui/file_writer.h"
#include "ui/ui_services.h"
#include "model/format.h"
#include "views/column_fit.h"
#include "views/record_table_model.h"
#include "engines/text_match.h"

namespace lumen {
namespace {

enum Column { kString, kOffset, kSection, kEncoding };

constexpr int kStringColumnWidth = 500;
// Rows looked at to size the Offset and Section columns.
constexpr int kSizingRows = 20000;

// Whether `text` holds at least `minimum` characters, a surrogate pair counting
// as one. Only lengths between minimum and twice the minimum need a count.
bool has_characters(const QString& text, qsizetype minimum) {
    if (text.size() < minimum) return false;
    if (text.size() >= 2 * minimum) return true;
    qsizetype characters = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        ++characters;
    }
    return characters >= minimum;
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
        [this](qsizetype record, int column) { return string_cell(record, column); }, this);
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
    filter_strings();
    fit_columns(strings_table, {kOffset, kSection}, character_cap(strings_table, 24), kSizingRows);
    string_column->update();
}

void StringsWidget::filter_strings() {
    const SearchText search(search_box->text());
    const QString encoding = encoding_filter->currentText().toLower();
    const bool any_encoding = encoding == QLatin1String("all");
    const qsizetype minimum = min_length->currentText().toInt();

    QList<qsizetype> rows;
    rows.reserve(strings.size());
    for (qsizetype i = 0; i < strings.size(); ++i) {
        const StringEntry entry = strings[i];
        if (!has_characters(entry.value, minimum)) continue;
        if (!any_encoding && entry.encoding != encoding) continue;
        if (!search.found_in(entry.value)) continue;
        rows.append(i);
    }
    const qsizetype shown = rows.size();
    strings_model->show_records(std::move(rows));
    status_label->setText(QStringLiteral("Displaying %1 of %2 strings").arg(shown).arg(strings.size()));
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

QString StringsWidget::string_cell(qsizetype record, int column) const {
    const StringEntry entry = strings[record];
    switch (column) {
        case kString: return entry.value;
        case kOffset: return hex_address(entry.offset);
        case kSection: return entry.section;
        default: return entry.encoding;
    }
}

}  // namespace lumen
