// The data tables read at start-up: the shipped Rich product table is valid
// and names its source, a broken one is refused with the line at fault, and
// the Insights tab names the tools behind a Rich header's product IDs.
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "analysis/insights.h"
#include "analysis/rich_products.h"
#include "app/data_tables.h"
#include "model/pe_parser.h"
#include "tests/support/file_io.h"
#include "tests/support/pe_builder.h"
#include "views/insights_text.h"
#include "views/insights_widget.h"

using lumen::RichProductTable;
using lumen::testing::PEBuilder;

namespace {

using lumen::testing::write_file;

// The macro expands to a string literal that joins with the one after it; the table is found
// relative to the fixtures directory, two levels up.
const QString SHIPPED = QStringLiteral(LUMEN_FIXTURES_DIR "/../../resources/rich_product_ids.tsv");

// Every text the widget shows, in any of its text boxes.
QString all_texts(const QWidget& widget) {
    // The two searches are both needed, as QPlainTextEdit does not derive from QTextEdit.
    // findChildren() also reaches nested boxes.
    QStringList texts;
    for (const QTextEdit* box : widget.findChildren<QTextEdit*>()) texts << box->toPlainText();
    for (const QPlainTextEdit* box : widget.findChildren<QPlainTextEdit*>()) texts << box->toPlainText();
    return texts.join('\n');
}

const QByteArray SOURCE = "# Source: a test\n";

}  // namespace

// The table that load_rich_products() fills is shared by the whole process, so a test that depends
// on its content must load it first.
class DataTablesTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void shipped_rich_table_is_valid() {
        QFile file(SHIPPED);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(SHIPPED));
        QString error;
        const std::optional<RichProductTable> table = RichProductTable::parse(file.readAll(), error);
        QVERIFY2(table, qPrintable(error));
        QVERIFY(table->size() >= 10);
        // find() returns a pointer that is null for an unknown identifier, hence the check before
        // it is used.
        const lumen::RichProduct* cpp = table->find(0x0105);
        QVERIFY(cpp);
        QCOMPARE(cpp->name, QStringLiteral("Utc1900_CPP"));
        // display() joins the last two fields of an entry with " / "; the second field is only the
        // name.
        QCOMPARE(cpp->display(), QStringLiteral("Utc1900 C++ / VS2015 14.0"));
        QCOMPARE(table->find(0x0102)->display(), QStringLiteral("Linker / VS2015 14.0"));
        QCOMPARE(table->find(0x0001)->display(), QStringLiteral("Imports by name (import objects)"));
        QVERIFY(!table->find(0x7FFF));
    }

    // The whole error text is compared, so a change in wording has to be made here too. The two
    // source errors concern the table as a whole and carry no line number.
    void broken_tables_are_refused_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("no source") << QByteArray("0x0105\tUtc1900_CPP\tUtc1900 C++\tVS2015 14.0\n")
                                   << "no \"# Source:\" line saying where the identifiers come from";
        QTest::newRow("empty source") << QByteArray("# Source:\n0x0105\tA\tB\tC\n")
                                      << "no \"# Source:\" line saying where the identifiers come from";
        // Fields are separated by tabs, so two tabs make three fields.
        QTest::newRow("three fields") << SOURCE + "0x0105\tUtc1900_CPP\tUtc1900 C++\n" << "line 2: 3 fields, not 4";
        QTest::newRow("five fields") << SOURCE + "0x0105\tA\tB\tC\tD\n" << "line 2: 5 fields, not 4";
        QTest::newRow("no 0x") << SOURCE + "0105\tA\tB\tC\n" << "line 2: \"0105\" is not 0x and four hexadecimal digits";
        QTest::newRow("not hexadecimal") << SOURCE + "0x01G5\tA\tB\tC\n"
                                         << "line 2: \"0x01G5\" is not 0x and four hexadecimal digits";
        // Five valid hexadecimal digits are refused as well: the length is checked, not just the
        // characters.
        QTest::newRow("too wide") << SOURCE + "0x10105\tA\tB\tC\n"
                                  << "line 2: \"0x10105\" is not 0x and four hexadecimal digits";
        QTest::newRow("twice") << SOURCE + "0x0105\tA\tB\tC\n\n0x0105\tD\tE\tF\n" << "line 4: 0x0105 is listed twice";
        // A field holding only a space counts as empty.
        QTest::newRow("empty field") << SOURCE + "0x0105\tA\t \tC\n" << "line 2: an empty field";
    }

    void broken_tables_are_refused() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QString got;
        QVERIFY(!RichProductTable::parse(text, got));
        QCOMPARE(got, error);
    }

    void loading_takes_the_first_present_file_and_keeps_a_good_table() {
        const QString good = dir_.filePath(QStringLiteral("good.tsv"));
        const QString broken = dir_.filePath(QStringLiteral("broken.tsv"));
        QVERIFY(write_file(good, SOURCE + "0x0105\tUtc1900_CPP\tTest C++\tTest 1.0\n"));
        QVERIFY(write_file(broken, SOURCE + "0x0105\tonly two\n"));

        // A missing file is passed over for the next path, and an empty result means success.
        QCOMPARE(lumen::load_rich_products({dir_.filePath(QStringLiteral("missing.tsv")), good}), QString());
        QCOMPARE(lumen::rich_products().find(0x0105)->display(), QStringLiteral("Test C++ / Test 1.0"));
        // A broken file is named with its line, and the table in force stays.
        QCOMPARE(lumen::load_rich_products({broken, good}), broken + QStringLiteral(": line 2: 2 fields, not 4"));
        // The good file after the broken one does not rescue the call: the first file present
        // decides the result. The entry loaded earlier is still found.
        QCOMPARE(lumen::rich_products().find(0x0105)->display(), QStringLiteral("Test C++ / Test 1.0"));
        // An error names the table only when none of the paths exists.
        QVERIFY(lumen::load_rich_products({dir_.filePath(QStringLiteral("missing.tsv"))})
                    .startsWith(QStringLiteral("rich_product_ids.tsv not found in ")));
    }

    void insights_name_the_tools_of_a_rich_header() {
        // Replaces any table left by the test before, whose name for 0x0105 would not match the
        // lines expected below.
        QCOMPARE(lumen::load_rich_products({SHIPPED}), QString());
        PEBuilder b;
        b.add_section(".text", QByteArray(64, '\x90'));
        // Each entry is product ID, build number and count, in the order the lines below show
        // them. The last ID is one the shipped table lacks.
        b.set_rich_header({{0x0105, 30795, 12}, {0x0102, 30795, 1}, {0x7FFF, 1, 2}});
        const QString path = dir_.filePath(QStringLiteral("rich.exe"));
        QVERIFY(b.write(path));
        lumen::PEParser document(path);
        const lumen::Insights in = lumen::compute_insights(document);
        lumen::InsightsWidget widget;
        widget.display_insights(in);
        const QStringList lines = all_texts(widget).split('\n');
        // contains() on a list matches whole lines, so the column padding is part of what is
        // checked. On failure the plain-text report is printed to show what was computed.
        QVERIFY2(lines.contains(QStringLiteral("  0x0105      30795      12  Utc1900 C++ / VS2015 14.0")),
                 qPrintable(lumen::build_text(in)));
        QVERIFY(lines.contains(QStringLiteral("  0x0102      30795       1  Linker / VS2015 14.0")));
        // An identifier the table does not hold is shown by number only.
        QVERIFY(lines.contains(QStringLiteral("  0x7FFF          1       2")));
    }
};

// Q_OBJECT in a .cpp file needs the moc output included below the class.
QTEST_MAIN(DataTablesTest)
#include "test_data_tables.moc"
