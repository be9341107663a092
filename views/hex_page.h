// The viewer's "Hex View" page: the virtual hex view of the record's data
// under a row with go-to-offset and the two copy buttons.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace lumen {

class HexView;

class HexPage : public QWidget {
    Q_OBJECT
public:
    explicit HexPage(QWidget* parent = nullptr);

    // Goes to the offset typed in offset_edit (hex, "0x" optional); a text
    // that is no offset inside the data says so in status_label.
    void go_to_typed_offset();

    HexView* view = nullptr;
    QLineEdit* offset_edit = nullptr;
    QPushButton* go_button = nullptr;
    QPushButton* copy_hex_button = nullptr;
    QPushButton* copy_text_button = nullptr;
    // The data's size and the selection, or why a go-to failed.
    QLabel* status_label = nullptr;

private:
    void show_selection();
};

}  // namespace lumen
