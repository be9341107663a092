// A list of references of the code analysis, one row each: which way it
// goes, the address at its other end, its kind, the function that address
// lies in and what it is known as. Activating a row (double-click, Enter)
// asks to go to the other end.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "code/code_analysis.h"

class QLabel;
class QTableView;
class QWidget;

namespace lumen {

class ListPage;

struct ReferenceRow {
    code::Reference reference;
    bool incoming = false;  // to the place the list is about, rather than from it

    uint32_t other_end() const { return incoming ? reference.from : reference.to; }
};

class ReferenceList : public QObject {
    Q_OBJECT
public:
    enum Column { kDirection, kAddress, kKind, kFunction, kName, kColumnCount };

    explicit ReferenceList(QObject* owner);

    // The title above the list and the list; `analysis` names the addresses.
    QWidget* page() const { return page_; }
    QLabel* title_label() const { return title_; }
    QTableView* table() const;
    const std::vector<ReferenceRow>& rows() const { return rows_; }

    void show(const QString& title, std::shared_ptr<const code::CodeAnalysis> analysis,
              std::vector<ReferenceRow> rows);
    void clear(const QString& title);

signals:
    // A row was activated: go to this address.
    void go_to_requested(uint32_t address);

private:
    QString cell(qsizetype row, int column) const;

    std::shared_ptr<const code::CodeAnalysis> analysis_;
    std::vector<ReferenceRow> rows_;
    ListPage* list_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* page_ = nullptr;
};

}  // namespace lumen
