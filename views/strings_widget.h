// Tab 3: the strings of every section, with filters and export.
#pragma once

#include <QList>
#include <QWidget>
#include <optional>

#include "model/records.h"
#include "model/string_search.h"
#include "model/string_table.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;

namespace lumen {

class RecordTableModel;
class YieldingColumn;

class StringsWidget : public QWidget {
    Q_OBJECT
public:
    explicit StringsWidget(QWidget* parent = nullptr);

    void setup_ui();

    // Store the list and rebuild the table under the controls as they stand.
    void display_strings(const StringTable& strings);
    // Rebuild the table and the status text from the three controls.
    void filter_strings();
    // Write the rows on display to a file the user chooses.
    void export_strings();

    StringTable strings;

    QLineEdit* search_box = nullptr;
    QComboBox* encoding_filter = nullptr;
    QComboBox* min_length = nullptr;
    QTableView* strings_table = nullptr;
    RecordTableModel* strings_model = nullptr;
    QLabel* status_label = nullptr;

private:
    YieldingColumn* string_column = nullptr;

    QString string_cell(qsizetype record, int column, qsizetype max_characters) const;

    // The query and rows on display, from which a narrower query starts.
    std::optional<StringQuery> shown_query_;
    // The rows on display; none while every string is.
    std::optional<QList<qsizetype>> shown_rows_;
};

}  // namespace lumen
