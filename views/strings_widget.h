// Tab 3: the strings of every section, with filters and export.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "model/string_search.h"
#include "model/string_table.h"
#include "views/list_page.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;

namespace lumen {

class WhereUsedMenu;

class StringsWidget : public QWidget {
    Q_OBJECT
public:
    enum Column { kString, kOffset, kSection, kEncoding, kFileOffset, kColumnCount };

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
    // Below the status line when the table cannot list every string that
    // passes; made the first time that happens.
    QLabel* cut_label = nullptr;
    // "Where is this used?" on a string: the instructions referring to its first byte.
    WhereUsedMenu* uses = nullptr;

private:
    QString string_cell(qsizetype record, int column, qsizetype max_characters) const;

    ListPage* page_ = nullptr;
    // The rows on display (none while every string passes) and the query
    // they were found for, from which a narrower query starts.
    std::shared_ptr<const StringRows> rows_;
    std::optional<StringQuery> query_;
};

}  // namespace lumen
