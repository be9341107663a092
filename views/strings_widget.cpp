#include "views/strings_widget.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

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

}  // namespace

StringsWidget::StringsWidget(QWidget* parent)
    : QWidget(parent),
      filter_([this](const StringQuery& query) { return finds_every_string(strings, query); },
              [this](const StringQuery& query, const QList<qsizetype>* within) {
                  return find_strings(strings, query, within);
              }) {
    setup_ui();
}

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
    filter_.reset();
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
    page_->show_rows(filter_.apply(query));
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
        case kFileOffset: return entry.file_offset ? hex_address(*entry.file_offset) : QString();
        default: return entry.encoding;
    }
}

}  // namespace lumen
