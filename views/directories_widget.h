// The Directories tab: the table of one data directory, picked in the
// structure tree, with a search box, the reader's notes and a row count.
#pragma once

#include <QList>
#include <QWidget>
#include <memory>
#include <optional>

#include "views/directory_tables.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace lumen {

class ListPage;

class DirectoriesWidget : public QWidget {
    Q_OBJECT
public:
    explicit DirectoriesWidget(QWidget* parent = nullptr);

    // The tables of a new document (none after Close); nothing is shown
    // until one is picked. The document must outlive them or the next call.
    void set_tables(QList<DirectoryTable> tables);
    const QList<DirectoryTable>& tables() const { return tables_; }

    // Shows the table at `index` of tables(); its rows are made on the first
    // showing and kept.
    void show_table(int index);
    int shown_table() const { return shown_; }

    QLabel* title_label() const { return title_; }
    QLabel* notes_label() const { return notes_; }
    QLineEdit* search_box() const { return search_; }
    ListPage* page() const { return page_; }

private:
    void search(const QString& text);
    // Removes the shown table, leaving a stretch in its place.
    void drop_page();

    QList<DirectoryTable> tables_;
    QList<std::shared_ptr<const DirectoryRows>> rows_;  // per table, once made
    // The text of every cell of a shown row, made for the first search.
    QStringList searched_text_;
    int shown_ = -1;

    QVBoxLayout* layout_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* notes_ = nullptr;
    QLineEdit* search_ = nullptr;
    ListPage* page_ = nullptr;
};

}  // namespace lumen
