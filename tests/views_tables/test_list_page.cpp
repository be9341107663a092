// The list page every list is built on: columns from their descriptors,
// the search over the searched columns, the filter's narrowing, the status
// line and the look's options, on real widgets.
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QtTest>

#include "tests/support/table_texts.h"
#include "views/list_page.h"

using namespace lumen;
using namespace lumen::testing;

namespace {

// Builds list pages over five fruits and reads back their headers, cells, widths and status text.
// fruit_columns turns the list into three column descriptors, a page is built from them with a
// look, and set_records then gives the page only the number of records, so cell texts come through
// the descriptors. After that, search and show_rows change which rows are on display. The
// narrowing of queries is checked without a page, by driving a RecordFilter with a finder that
// logs what it was asked to look through.
struct Fruit {
    QString name;
    QString note;
};

// Tests name records by their position here, so the order counts: Grapefruit is record 3 and the
// longest name. Its note holds "apple", which gives a search in the wrong column something to
// find.
const QList<Fruit> kFruits = {
    {"Apple", "red"}, {"Banana", "yellow"}, {"Cherry", "red"}, {"Grapefruit", "apple-sized"}, {"Fig", "purple"}};

enum Column { kName, kNote, kShelf, kColumnCount };

// A page over `fruits`: the name searched and fitted to its longest text, the
// note 123 pixels wide and not searched, the row's shelf last.
QList<RecordColumn> fruit_columns(const QList<Fruit>& fruits) {
    QList<RecordColumn> columns(kColumnCount);
    columns[kName] = field_column("Name", fruits, &Fruit::name, ColumnWidth::fit(40), true);
    // The name's length goes out beside its text as the cell's user data, for Grapefruit 10. The
    // lambda keeps a reference, so the list passed in must outlive the pages built from these
    // columns.
    columns[kName].value = [&fruits](qsizetype i) { return QVariant(fruits.at(i).name.size()); };
    columns[kNote] = field_column("Note", fruits, &Fruit::note, ColumnWidth::fixed(123));
    columns[kShelf] = {"Shelf", [](qsizetype i, qsizetype) { return QString::number(i % 2); }};
    return columns;
}

}  // namespace

// Qt Test runs the private slots one after another as tests; a slot ending in _data runs before
// its namesake and fills the rows that it fetches.
class TestListPage : public QObject {
    Q_OBJECT

private slots:
    void columns_follow_their_descriptors() {
        QObject owner;
        ListPage page(fruit_columns(kFruits), ListLook{}, &owner);
        page.set_records(kFruits.size());
        QTableView* table = page.table();
        QCOMPARE(header_texts(table), (QStringList{"Name", "Note", "Shelf"}));
        QCOMPARE(column_texts(table, kName), (QStringList{"Apple", "Banana", "Cherry", "Grapefruit", "Fig"}));
        QCOMPARE(table->columnWidth(kNote), 123);
        QVERIFY(table->horizontalHeader()->stretchLastSection());
        QCOMPARE(table->model()->index(3, kName).data(Qt::UserRole), QVariant(10));
        QVERIFY(!table->model()->index(3, kNote).data(Qt::UserRole).isValid());

        // Sized for the longest name of all, not of the rows on display.
        for (int row = 0; row < kFruits.size(); ++row) QVERIFY(shows_whole_text(table, row, kName));
        // Taken while all five rows show, so the later comparison proves that a search leaves the
        // width alone although only the short Fig remains.
        const int fitted = table->columnWidth(kName);
        page.search("fig");
        QCOMPARE(column_texts(table, kName), QStringList{"Fig"});
        QCOMPARE(table->columnWidth(kName), fitted);
        // A new record count does measure again: Banana is now the longest name, so the column
        // must shrink, and row 1 shows although the last search was for fig.
        page.set_records(2);  // Apple and Banana
        QVERIFY(table->columnWidth(kName) < fitted);
        QVERIFY(shows_whole_text(table, 1, kName));
    }

    void search_looks_in_searched_columns_only_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("empty finds all") << "" << QStringList{"Apple", "Banana", "Cherry", "Grapefruit", "Fig"};
        // Grapefruit's note contains apple, so a search that read the notes would return two names
        // here.
        QTest::newRow("any case") << "APPLE" << QStringList{"Apple"};
        QTest::newRow("inside a name") << "an" << QStringList{"Banana"};
        QTest::newRow("a note is not searched") << "red" << QStringList{};
        QTest::newRow("spaces count") << "fig " << QStringList{};
        QTest::newRow("several") << "r" << QStringList{"Cherry", "Grapefruit"};
    }
    void search_looks_in_searched_columns_only() {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        QObject owner;
        ListPage page(fruit_columns(kFruits), ListLook{}, &owner);
        page.set_records(kFruits.size());
        page.search(text);
        QCOMPARE(column_texts(page.table(), kName), names);
    }

    void status_line_counts_rows_and_records() {
        QObject owner;
        ListPage silent(fruit_columns(kFruits), ListLook{}, &owner);
        QVERIFY(!silent.status_label());

        ListLook look;
        // %1 takes the rows on display and %2 the records; with the default look above the page
        // makes no label at all.
        look.status = "Showing %1 of %2 fruits";
        ListPage page(fruit_columns(kFruits), look, &owner);
        QVERIFY(page.status_label());
        page.status_label()->setText("nothing yet");
        page.set_records(kFruits.size());
        QCOMPARE(page.status_label()->text(), QString("nothing yet"));  // a new list leaves it
        // Apple, Cherry and Grapefruit contain an e, hence 3 of 5.
        page.search("e");
        QCOMPARE(page.status_label()->text(), QString("Showing 3 of 5 fruits"));
        page.search("");
        QCOMPARE(page.status_label()->text(), QString("Showing 5 of 5 fruits"));
        // These are record positions, not table rows: 1 and 4 pick Banana and Fig, and the total
        // stays 5.
        const QList<qsizetype> rows = {1, 4};
        page.show_rows(&rows);
        QCOMPARE(column_texts(page.table(), kName), (QStringList{"Banana", "Fig"}));
        QCOMPARE(page.status_label()->text(), QString("Showing 2 of 5 fruits"));

        // Its size is fixed wide enough for any count up to the records'.
        page.fix_status_size();
        const QSize fixed = page.status_label()->size();
        page.search("zzz");
        QCOMPARE(page.status_label()->text(), QString("Showing 0 of 5 fruits"));
        QCOMPARE(page.status_label()->minimumSize(), fixed);
        QCOMPARE(page.status_label()->maximumSize(), fixed);
    }

    // A query is tested within the rows on display only when it narrows the
    // query they were found for; a query every record passes is not tested.
    void filter_narrows_from_the_rows_on_display() {
        const QStringList words = {"alpha", "beta", "gamma", "alphabet", "delta"};
        QStringList searched_within;  // per find: "all" or the rows it was given
        // The first callback tells whether a query passes everything, the second finds the rows; a
        // null list there means that no earlier result limits the search.
        RecordFilter<TextQuery> filter([](const TextQuery& query) { return query.lowered.isEmpty(); },
                                       [&](const TextQuery& query, const QList<qsizetype>* within) {
                                           QStringList given;
                                           if (within)
                                               for (qsizetype i : *within) given.append(words[i]);
                                           searched_within.append(within ? given.join(',') : QString("all"));
                                           QList<qsizetype> rows;
                                           for (qsizetype i = 0; i < words.size(); ++i)
                                               if ((!within || within->contains(i)) && words[i].contains(query.lowered))
                                                   rows.append(i);
                                           return rows;
                                       });
        const auto names = [&](const QList<qsizetype>* rows) {
            QStringList shown;
            if (!rows) return QStringList{"every record"};
            for (qsizetype i : *rows) shown.append(words[i]);
            return shown;
        };
        QCOMPARE(names(filter.apply(TextQuery("AL"))), (QStringList{"alpha", "alphabet"}));
        // The text alph contains al, and alphab contains alph, so both steps look only at alpha
        // and alphabet; ta does not contain alphab and starts over with all words.
        QCOMPARE(names(filter.apply(TextQuery("alph"))), (QStringList{"alpha", "alphabet"}));
        QCOMPARE(names(filter.apply(TextQuery("alphab"))), QStringList{"alphabet"});
        QCOMPARE(names(filter.apply(TextQuery("ta"))), (QStringList{"beta", "delta"}));
        QCOMPARE(names(filter.apply(TextQuery(""))), QStringList{"every record"});
        QCOMPARE(names(filter.apply(TextQuery("a"))), (QStringList{"alpha", "beta", "gamma", "alphabet", "delta"}));
        // The text ab contains a, so without this reset it would be tested within the rows found
        // for a; after it the search starts from all words.
        filter.reset();
        QCOMPARE(names(filter.apply(TextQuery("ab"))), QStringList{"alphabet"});
        // Seven queries leave six entries, as the empty one never reached the finder.
        QCOMPARE(searched_within, (QStringList{"all", "alpha,alphabet", "alpha,alphabet", "all", "all", "all"}));
    }

    void look_options() {
        QObject owner;
        ListLook read_only;
        read_only.row_numbers = false;
        read_only.editable = false;
        read_only.single_row_selection = true;
        read_only.fixed_row_height = false;
        ListPage fixed_page(fruit_columns(kFruits), ListLook{}, &owner);
        ListPage page(fruit_columns(kFruits), read_only, &owner);
        fixed_page.set_records(kFruits.size());
        page.set_records(kFruits.size());

        QVERIFY(!fixed_page.table()->verticalHeader()->isHidden());
        QCOMPARE(fixed_page.table()->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        // Row numbers count from 1, so section 2 reads 3.
        QCOMPARE(fixed_page.table()->model()->headerData(2, Qt::Vertical).toString(), QString("3"));
        QVERIFY(page.table()->verticalHeader()->isHidden());
        QCOMPARE(page.table()->verticalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
        QCOMPARE(page.table()->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(page.table()->selectionMode(), QAbstractItemView::SingleSelection);

        // An edit lasts until the next rebuild; a read-only list opens no editor.
        QVERIFY(edit_cell(fixed_page.table(), 1, kNote, "ripe"));
        QCOMPARE(cell_text(fixed_page.table(), 1, kNote), QString("ripe"));
        // Even an unchanged search rebuilds the rows, and the text comes from the record again,
        // which the edit never touched.
        fixed_page.search("");
        QCOMPARE(cell_text(fixed_page.table(), 1, kNote), QString("yellow"));
        QVERIFY(!edit_cell(page.table(), 1, kNote, "ripe"));
        QCOMPARE(cell_text(page.table(), 1, kNote), QString("yellow"));
        // The refusal sits in the model too, so code that bypasses the view's editor cannot change
        // the cell either.
        QVERIFY(!page.model()->setData(page.model()->index(1, kNote), "ripe"));
    }
};

QTEST_MAIN(TestListPage)
#include "test_list_page.moc"
