// "Where is this used?" on the rows of a list: right-clicking a row whose
// record has an address opens a menu that asks the code analysis for the
// instructions referring to it. The list says what a row's address is; the
// code browser finds the references.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class QAction;
class QTableView;

namespace lumen {

struct UsesTarget {
    // How `value` names the place.
    enum class Form { virtual_address, rva, file_offset };
    QString what;  // as the list shows it: "KERNEL32.dll!CreateFileW", an export's name, a string
    Form form = Form::rva;
    uint64_t value = 0;
};

class WhereUsedMenu : public QObject {
    Q_OBJECT
public:
    // The target of the record shown in a row; nothing for a row without one.
    using TargetOf = std::function<std::optional<UsesTarget>(qsizetype record)>;

    // Gives `table`'s rows the menu; the table's model is a RecordTableModel.
    WhereUsedMenu(QTableView* table, TargetOf target_of);

    // Why the question cannot be asked now ("The code analysis is still
    // running."), shown as the disabled entry's tooltip; empty when it can.
    void set_unavailable(const QString& reason);
    const QString& unavailable_reason() const { return reason_; }

signals:
    void requested(const UsesTarget& target);

private:
    void show_menu(const QPoint& position);

    QTableView* table_;
    TargetOf target_of_;
    QString reason_;
};

}  // namespace lumen
