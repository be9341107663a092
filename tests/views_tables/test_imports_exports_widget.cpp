// The Imports/Exports tab on real widgets: banners, headers, row texts, the
// searches, search text kept across loads, in-place edits.
#include <QLabel>
#include <QLineEdit>
#include <QHeaderView>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "tests/support/directory_image.h"
#include "tests/support/table_texts.h"
#include "model/pe_parser.h"
#include "ui/fake_ui.h"
#include "views/imports_exports_widget.h"

// Test data columns store their values by metatype, so both entry types are declared before the
// first addColumn or QFETCH that uses them. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(lumen::ImportEntry)
Q_DECLARE_METATYPE(lumen::ExportEntry)

using namespace lumen;
using lumen::testing::column_texts;
using lumen::testing::header_texts;
using lumen::testing::row_texts;
using lumen::testing::column_on_screen;
using lumen::testing::shows_whole_text;
using lumen::testing::tooltip_of;

namespace {

// Compared as an exact string with the style sheet of both banners, so a change of colour or even
// spacing in the widget has to be repeated here.
const QString kBannerStyle =
    "background-color: #1a3a1a; color: #00ff00; padding: 5px; border: 1px solid #00ff00;";

// The address comes before the ordinal here, but after it in ImportEntry. Both are optional 64-bit
// numbers, so swapped arguments would still compile.
ImportEntry import_of(const QString& dll, const QString& function, std::optional<uint64_t> address,
                      std::optional<uint64_t> ordinal = std::nullopt) {
    return ImportEntry{dll, function, ordinal, address};
}

// The search tests and the edit test rely on these entries and their order. They include one DLL
// name in two spellings (KERNEL32.dll and kernel32.dll), an absent address beside an address of 0,
// and two imports by ordinal. Changing an entry means going through the expected lists below.
QList<ImportEntry> sample_imports() {
    return {
        import_of("KERNEL32.dll", "VirtualAlloc", 0x402000),
        import_of("KERNEL32.dll", "ExitProcess", 0x402008),
        import_of("kernel32.dll", "HeapFree", 0x402010),
        import_of("USER32.dll", "MessageBoxW", 0x402018),
        import_of("msvcrt.dll", "malloc", 0x402020),
        import_of("ntdll.dll", "RtlAllocateHeap", std::nullopt),
        import_of("WS2_32.dll", "Ordinal_23", 0x402028, 23),
        import_of("WS2_32.dll", "Ordinal_115", 0, 115),
        import_of("advapi32.dll", "CryptAcquireContextA", 0x402030),
    };
}

// Chosen so that a search in the wrong field shows up: Gamma has ordinal 12 while Beta12 has 12 in
// its name, and "NTDLL" occurs in a forwarder but in no name.
QList<ExportEntry> sample_exports() {
    return {
        ExportEntry{"Alpha", 1, 0x1000, std::nullopt},
        ExportEntry{"Ordinal_2", 2, 0x1010, std::nullopt},
        ExportEntry{"Beta12", 3, 0x1020, std::nullopt},
        ExportEntry{"Gamma", 12, 0x1030, std::nullopt},
        ExportEntry{"HeapAlloc", 13, 0, QStringLiteral("NTDLL.RtlAllocateHeap")},
    };
}

// Finds labels at any depth of the page. The result is compared as an ordered list, so the banner
// has to come before the "Search:" label.
QStringList label_texts(const QWidget* page) {
    QStringList texts;
    for (const QLabel* label : page->findChildren<QLabel*>()) texts.append(label->text());
    return texts;
}

}  // namespace

// Every test builds its own widget and fills it itself, so the tests share no state and can be run
// alone.
class TestImportsExportsWidget : public QObject {
    Q_OBJECT
private slots:
    void pages_banners_and_headers();
    void import_rows_data();
    void import_rows();
    void export_rows_data();
    void export_rows();
    void rows_are_numbered_in_list_order();
    void import_search_data();
    void import_search();
    void export_search_data();
    void export_search();
    void search_text_survives_a_load_until_edited();
    void close_empties_tables_and_keeps_search_text();
    void edits_last_until_the_next_rebuild();
    void real_fixtures();
    void name_columns_fit_their_longest_text_data();
    void name_columns_fit_their_longest_text();
    void typing_and_erasing_give_the_rows_of_a_plain_loop();
    void delay_load_rows_follow_the_imports();
};

void TestImportsExportsWidget::pages_banners_and_headers() {
    ImportsExportsWidget widget;
    auto* tabs = widget.findChild<QTabWidget*>();
    QVERIFY(tabs);
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QString("Imports"));
    QCOMPARE(tabs->tabText(1), QString("Exports"));

    const QString imports_banner =
        QString::fromUtf8("\u2139\uFE0F DLLs listed here are EXTERNAL dependencies (not embedded in the executable)");
    const QString exports_banner =
        QString::fromUtf8("\u2139\uFE0F Functions that THIS file provides to other programs (typically DLLs)");
    QCOMPARE(label_texts(tabs->widget(0)), (QStringList{imports_banner, "Search:"}));
    QCOMPARE(label_texts(tabs->widget(1)), (QStringList{exports_banner, "Search:"}));
    // Relies on the banner being the first label of its page, which the two text comparisons above
    // have just established.
    for (int page = 0; page < 2; ++page) {
        auto* banner = tabs->widget(page)->findChildren<QLabel*>().first();
        QVERIFY(banner->wordWrap());
        QCOMPARE(banner->styleSheet(), kBannerStyle);
    }
    // The public pointers must lead to the controls on the matching page; crossed pointers would
    // make the later tests search one list and read the other.
    QVERIFY(tabs->widget(0)->isAncestorOf(widget.imports_search));
    QVERIFY(tabs->widget(0)->isAncestorOf(widget.imports_table));
    QVERIFY(tabs->widget(1)->isAncestorOf(widget.exports_search));
    QVERIFY(tabs->widget(1)->isAncestorOf(widget.exports_table));

    // Before any load there is neither a "Load" nor a "Demangled" column; those appear only when
    // the loaded entries call for them.
    QCOMPARE(header_texts(widget.imports_table), (QStringList{"DLL", "Function", "Address"}));
    QCOMPARE(header_texts(widget.exports_table), (QStringList{"Function", "Ordinal", "Address", "Forwarder"}));
    QVERIFY(widget.imports_table->horizontalHeader()->stretchLastSection());
    QVERIFY(widget.exports_table->horizontalHeader()->stretchLastSection());
    QCOMPARE(widget.imports_table->model()->rowCount(), 0);
    QCOMPARE(widget.exports_table->model()->rowCount(), 0);
    QVERIFY(widget.imports_search->text().isEmpty());
    QVERIFY(widget.exports_search->text().isEmpty());
}

void TestImportsExportsWidget::import_rows_data() {
    QTest::addColumn<ImportEntry>("entry");
    QTest::addColumn<QStringList>("expected");
    // Addresses are padded to eight hex digits: 0x402008 becomes 0x00402008. Eight is a minimum,
    // so the nine digits of the next row are not cut.
    QTest::newRow("32-bit address") << import_of("KERNEL32.dll", "ExitProcess", 0x402008)
                                    << QStringList{"KERNEL32.dll", "ExitProcess", "0x00402008"};
    QTest::newRow("64-bit address keeps every digit")
        << import_of("KERNEL32.dll", "Sleep", 0x140002010ull)
        << QStringList{"KERNEL32.dll", "Sleep", "0x140002010"};
    // For an import, address 0 means the same as no address, and both rows expect "N/A". Exports
    // differ, as their address 0 is shown in hex.
    QTest::newRow("address 0") << import_of("USER32.dll", "MessageBoxW", 0)
                               << QStringList{"USER32.dll", "MessageBoxW", "N/A"};
    QTest::newRow("no address") << import_of("USER32.dll", "MessageBoxW", std::nullopt)
                                << QStringList{"USER32.dll", "MessageBoxW", "N/A"};
    // The ordinal has no column of its own. It is seen only through the function text
    // "Ordinal_23", and the address cell still shows the address.
    QTest::newRow("by ordinal") << import_of("WS2_32.dll", "Ordinal_23", 0xABCDEF, 23)
                                << QStringList{"WS2_32.dll", "Ordinal_23", "0x00ABCDEF"};
}

void TestImportsExportsWidget::import_rows() {
    QFETCH(ImportEntry, entry);
    QFETCH(QStringList, expected);
    ImportsExportsWidget widget;
    widget.display_imports({entry});
    QCOMPARE(widget.imports_table->model()->rowCount(), 1);
    QCOMPARE(row_texts(widget.imports_table, 0), expected);
}

void TestImportsExportsWidget::export_rows_data() {
    QTest::addColumn<ExportEntry>("entry");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("named") << ExportEntry{"Alpha", 1, 0x1000, std::nullopt}
                           << QStringList{"Alpha", "1", "0x00001000", ""};
    // An export at address 0 keeps its padded hex form rather than becoming "N/A", and the same
    // holds for the forwarded row, whose address is also 0.
    QTest::newRow("address 0 shown in hex") << ExportEntry{"Zero", 7, 0, std::nullopt}
                                            << QStringList{"Zero", "7", "0x00000000", ""};
    // The ordinal is written in decimal and the address in hex, here with ten digits, beyond the
    // eight-digit minimum.
    QTest::newRow("64-bit address") << ExportEntry{"Wide", 65535, 0x1234567890ull, std::nullopt}
                                    << QStringList{"Wide", "65535", "0x1234567890", ""};
    QTest::newRow("ordinal only") << ExportEntry{"Ordinal_5", 5, 0x2000, std::nullopt}
                                  << QStringList{"Ordinal_5", "5", "0x00002000", ""};
    QTest::newRow("forwarded") << ExportEntry{"HeapAlloc", 13, 0, QStringLiteral("NTDLL.RtlAllocateHeap")}
                               << QStringList{"HeapAlloc", "13", "0x00000000", "NTDLL.RtlAllocateHeap"};
}

void TestImportsExportsWidget::export_rows() {
    QFETCH(ExportEntry, entry);
    QFETCH(QStringList, expected);
    ImportsExportsWidget widget;
    widget.display_exports({entry});
    QCOMPARE(widget.exports_table->model()->rowCount(), 1);
    QCOMPARE(row_texts(widget.exports_table, 0), expected);
}

void TestImportsExportsWidget::rows_are_numbered_in_list_order() {
    ImportsExportsWidget widget;
    widget.display_imports(sample_imports());
    const QAbstractItemModel* model = widget.imports_table->model();
    QCOMPARE(model->rowCount(), sample_imports().size());
    QStringList expected;
    for (const ImportEntry& entry : sample_imports()) expected.append(entry.function);
    QCOMPARE(column_texts(widget.imports_table, 1), expected);
    QVERIFY(!widget.imports_table->verticalHeader()->isHidden());
    // Row headers count from 1, while model rows count from 0.
    for (int row = 0; row < model->rowCount(); ++row)
        QCOMPARE(model->headerData(row, Qt::Vertical).toString(), QString::number(row + 1));
    // With sorting off, a click on a header cannot reorder the rows, so the numbers keep matching
    // the list order.
    QVERIFY(!widget.imports_table->isSortingEnabled());
    QVERIFY(!widget.exports_table->isSortingEnabled());
}

void TestImportsExportsWidget::import_search_data() {
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("functions");
    QTest::newRow("empty shows all") << ""
        << QStringList{"VirtualAlloc", "ExitProcess", "HeapFree", "MessageBoxW", "malloc",
                       "RtlAllocateHeap", "Ordinal_23", "Ordinal_115", "CryptAcquireContextA"};
    // Finds both spellings of the DLL name, so case is ignored in the typed text and in the entry
    // alike.
    QTest::newRow("DLL name in other case")
        << "KERNEL32" << QStringList{"VirtualAlloc", "ExitProcess", "HeapFree"};
    // These three come from KERNEL32, msvcrt and ntdll and match by function name alone, each with
    // "alloc" in a different case or position.
    QTest::newRow("function in any case, any DLL")
        << "alloc" << QStringList{"VirtualAlloc", "malloc", "RtlAllocateHeap"};
    QTest::newRow("imports by ordinal") << "ordinal" << QStringList{"Ordinal_23", "Ordinal_115"};
    QTest::newRow("part of a DLL extension") << ".DLL"
        << QStringList{"VirtualAlloc", "ExitProcess", "HeapFree", "MessageBoxW", "malloc",
                       "RtlAllocateHeap", "Ordinal_23", "Ordinal_115", "CryptAcquireContextA"};
    // 402008 is part of the address shown for ExitProcess, yet the row is not found, because the
    // search looks at DLL and function names.
    QTest::newRow("address is not searched") << "402008" << QStringList{};
    // The typed text is not trimmed: "alloc" finds three rows, but no name has a space after it.
    QTest::newRow("trailing space counts") << "alloc " << QStringList{};
    QTest::newRow("no match") << "zzz" << QStringList{};
}

void TestImportsExportsWidget::import_search() {
    QFETCH(QString, search);
    QFETCH(QStringList, functions);
    ImportsExportsWidget widget;
    widget.display_imports(sample_imports());
    widget.imports_search->setText(search);
    // The table is read straight after setText without running the event loop, so the filtered
    // rows have to be in place when setText returns.
    QCOMPARE(column_texts(widget.imports_table, 1), functions);
    // The list itself is kept whole.
    QCOMPARE(widget.imports.size(), sample_imports().size());
}

void TestImportsExportsWidget::export_search_data() {
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("empty shows all") << "" << QStringList{"Alpha", "Ordinal_2", "Beta12", "Gamma", "HeapAlloc"};
    QTest::newRow("name in any case") << "ALPHA" << QStringList{"Alpha"};
    // Gamma, with ordinal 12, must stay out; Beta12 is found through its name, not its ordinal of
    // 3.
    QTest::newRow("ordinal is not searched") << "12" << QStringList{"Beta12"};
    QTest::newRow("unnamed exports by their name") << "ordinal" << QStringList{"Ordinal_2"};
    // Only the forwarder of HeapAlloc contains this text, so a search that included forwarders
    // would return that row.
    QTest::newRow("forwarder is not searched") << "ntdll" << QStringList{};
    QTest::newRow("address is not searched") << "1030" << QStringList{};
}

void TestImportsExportsWidget::export_search() {
    QFETCH(QString, search);
    QFETCH(QStringList, names);
    ImportsExportsWidget widget;
    widget.display_exports(sample_exports());
    widget.exports_search->setText(search);
    QCOMPARE(column_texts(widget.exports_table, 0), names);
}

void TestImportsExportsWidget::search_text_survives_a_load_until_edited() {
    ImportsExportsWidget widget;
    widget.display_imports(sample_imports());
    widget.display_exports(sample_exports());
    // Typed key by key, so the filter runs through "c", "cr" and so on as it does for a user,
    // rather than once for the whole word.
    QTest::keyClicks(widget.imports_search, "crypt");
    QTest::keyClicks(widget.exports_search, "gam");
    QCOMPARE(column_texts(widget.imports_table, 1), QStringList{"CryptAcquireContextA"});
    QCOMPARE(column_texts(widget.exports_table, 0), QStringList{"Gamma"});

    // "Sleep" in KERNEL32.dll is the telling entry: it does not match "crypt", so its presence
    // shows whether the old search text was applied to the new list.
    const QList<ImportEntry> second = {import_of("bcrypt.dll", "BCryptOpenAlgorithmProvider", 0x5000),
                                       import_of("KERNEL32.dll", "Sleep", 0x5008),
                                       import_of("crypt32.dll", "CertOpenStore", 0x5010)};
    const QList<ExportEntry> second_exports = {ExportEntry{"One", 1, 0x10, std::nullopt},
                                               ExportEntry{"Gamut", 2, 0x20, std::nullopt}};
    widget.display_imports(second);
    widget.display_exports(second_exports);
    QCOMPARE(widget.imports_search->text(), QString("crypt"));
    QCOMPARE(widget.exports_search->text(), QString("gam"));
    // A load shows the whole new list although the box still reads "crypt". The text takes effect
    // again only at the next edit.
    QCOMPARE(column_texts(widget.imports_table, 1),
             (QStringList{"BCryptOpenAlgorithmProvider", "Sleep", "CertOpenStore"}));
    QCOMPARE(column_texts(widget.exports_table, 0), (QStringList{"One", "Gamut"}));

    // The edit filters the new list, not the one that was loaded when the text was first typed:
    // Sleep drops out, and the other two match by DLL name.
    QTest::keyClick(widget.imports_search, Qt::Key_Backspace);  // "cryp"
    QCOMPARE(column_texts(widget.imports_table, 1),
             (QStringList{"BCryptOpenAlgorithmProvider", "CertOpenStore"}));
    // "One" goes and "Gamut" stays; the exports box needs its own edit, since the two searches
    // work independently.
    QTest::keyClicks(widget.exports_search, "u");  // "gamu"
    QCOMPARE(column_texts(widget.exports_table, 0), QStringList{"Gamut"});
}

void TestImportsExportsWidget::close_empties_tables_and_keeps_search_text() {
    ImportsExportsWidget widget;
    widget.display_imports(sample_imports());
    widget.display_exports(sample_exports());
    widget.imports_search->setText("heap");
    widget.exports_search->setText("a");
    // An empty list stands for closing a file. Both the rows and the kept lists have to be
    // emptied, otherwise the next edit of the search text would bring back entries of the closed
    // file.
    widget.display_imports({});
    widget.display_exports({});
    QCOMPARE(widget.imports_table->model()->rowCount(), 0);
    QCOMPARE(widget.exports_table->model()->rowCount(), 0);
    QVERIFY(widget.imports.isEmpty());
    QVERIFY(widget.exports.isEmpty());
    QCOMPARE(widget.imports_search->text(), QString("heap"));
    QCOMPARE(widget.exports_search->text(), QString("a"));
}

void TestImportsExportsWidget::edits_last_until_the_next_rebuild() {
    ImportsExportsWidget widget;
    widget.resize(900, 600);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.display_imports(sample_imports());

    // Row 1, column 1 is the Function cell of ExitProcess in sample_imports().
    QVERIFY(testing::edit_cell(widget.imports_table, 1, 1, "Renamed"));
    QCOMPARE(row_texts(widget.imports_table, 1), (QStringList{"KERNEL32.dll", "Renamed", "0x00402008"}));
    // The edit changes what the table shows and not the entry behind it, which is why a rebuild
    // can restore the name.
    QCOMPARE(widget.imports[1].function, QString("ExitProcess"));  // the record is untouched

    // Another row's cells and the other columns are not affected; a rebuild drops the edit.
    QCOMPARE(row_texts(widget.imports_table, 0), (QStringList{"KERNEL32.dll", "VirtualAlloc", "0x00402000"}));
    // The search text serves here to force a rebuild. "kernel32" keeps the first three entries, so
    // the edited row is still listed and must read ExitProcess again.
    widget.imports_search->setText("kernel32");
    QCOMPARE(column_texts(widget.imports_table, 1), (QStringList{"VirtualAlloc", "ExitProcess", "HeapFree"}));
}

void TestImportsExportsWidget::real_fixtures() {
    ImportsExportsWidget widget;
    PEParser dll(QStringLiteral(LUMEN_FIXTURES_DIR "/lumen_exports.dll"));
    widget.display_exports(dll.exports());
    // The fixture covers named exports, one known by its ordinal and one forwarded; the gaps in
    // the ordinals (1, 2, 5, 7) show that they are read and not counted.
    QCOMPARE(column_texts(widget.exports_table, 0),
             (QStringList{"lumen_add", "lumen_multiply", "Ordinal_5", "LumenBeep"}));
    QCOMPARE(column_texts(widget.exports_table, 1), (QStringList{"1", "2", "5", "7"}));
    QCOMPARE(column_texts(widget.exports_table, 3), (QStringList{"", "", "", "KERNEL32.Beep"}));
    // The underscore matters: it keeps lumen_add and lumen_multiply and leaves out LumenBeep.
    widget.exports_search->setText("LUMEN_");
    QCOMPARE(column_texts(widget.exports_table, 0), (QStringList{"lumen_add", "lumen_multiply"}));

    PEParser exe64(QStringLiteral(LUMEN_FIXTURES_DIR "/lumen64.exe"));
    widget.display_imports(exe64.imports());
    QCOMPARE(widget.imports_table->model()->rowCount(), exe64.imports().size());
    for (int row = 0; row < exe64.imports().size(); ++row) {
        const QString address = row_texts(widget.imports_table, row)[2];
        // Eleven characters are "0x" and nine digits, so an address cut to 32 bits or padded
        // further would fail.
        QVERIFY2(address.startsWith("0x14000") && address.size() == 11, qPrintable(address));
    }
    // The one import by ordinal in this fixture is left, which also makes row 0 the right one to
    // read.
    widget.imports_search->setText("ordinal");
    QCOMPARE(row_texts(widget.imports_table, 0).mid(0, 2), (QStringList{"lumen_exports.dll", "Ordinal_5"}));
    QCOMPARE(widget.imports_table->model()->rowCount(), 1);
}

void TestImportsExportsWidget::name_columns_fit_their_longest_text_data() {
    QTest::addColumn<QString>("long_name");
    QTest::addColumn<bool>("past_the_cap");
    QTest::newRow("names that fit") << "SysAllocStringByteLen" << false;
    // Twelve times 22 characters gives a name of 264, long enough to go past the widest a name
    // column may grow.
    QTest::newRow("a name longer than the cap") << QString("CreateHTMLPropertyPage").repeated(12) << true;
}

// Each name column is as wide as its longest text up to a cap, a cut cell
// shows its whole text as its tooltip, and the last column fills the rest.
void TestImportsExportsWidget::name_columns_fit_their_longest_text() {
    QFETCH(QString, long_name);
    QFETCH(bool, past_the_cap);
    ImportsExportsWidget widget;
    widget.resize(900, 600);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));

    QList<ImportEntry> imports = sample_imports();
    imports.append(import_of("OLEAUT32.dll", "SysAllocStringLen", 0x403000));
    // Has to be appended last, because the loop below takes the last row of the table as the one
    // with the long name. The same goes for the export added next.
    imports.append(import_of("api-ms-win-core-synch-l1-2-0.dll", long_name, 0x403008));
    widget.display_imports(imports);
    QList<ExportEntry> exports = sample_exports();
    exports.append(ExportEntry{long_name, 4, 0x1040, std::nullopt});
    widget.display_exports(exports);
    QTabWidget* pages = widget.findChild<QTabWidget*>();

    for (QTableView* table : {widget.imports_table, widget.exports_table}) {
        // The page is made current first, since widths and visible cells are only meaningful for a
        // table that is laid out and on screen. The table's parent widget is the page itself.
        pages->setCurrentWidget(table->parentWidget());
        QVERIFY(QTest::qWaitForWindowExposed(table));
        // The name column is Function in both tables: index 1 for imports, after DLL, and index 0
        // for exports.
        const int names = table == widget.imports_table ? 1 : 0;
        const int long_row = table->model()->rowCount() - 1;
        const int last = table->model()->columnCount() - 1;
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            for (int column = 0; column < last; ++column) {
                // The single cell that may be cut. The DLL name in the same row is long as well
                // but still has to fit.
                if (row == long_row && column == names && past_the_cap) continue;
                QVERIFY2(shows_whole_text(table, row, column),
                         qPrintable(table->model()->index(row, column).data().toString()));
            }
        }
        QVERIFY(column_on_screen(table, last));
        // The columns add up to exactly the visible width, so there is neither a gap at the right
        // nor anything to scroll to sideways.
        QCOMPARE(table->horizontalHeader()->length(), table->viewport()->width());

        // A name that fits gets no tooltip, even when another row of the same column is cut.
        QTRY_VERIFY(tooltip_of(table, 0, names).isEmpty());
        if (past_the_cap) {
            QVERIFY(!shows_whole_text(table, long_row, names));
            QCOMPARE(tooltip_of(table, long_row, names), long_name);
        } else {
            // A column of short names must stay below the width of forty letters "M", so it
            // follows its texts instead of always opening at a generous width.
            QVERIFY(table->columnWidth(names) <
                    table->fontMetrics().horizontalAdvance(QString(40, 'M')));
        }
    }
}

// Enough imports and exports for the search to run on worker threads; each
// text of the sequence narrows or widens the one before.
void TestImportsExportsWidget::typing_and_erasing_give_the_rows_of_a_plain_loop() {
    const QStringList dlls = {"KERNEL32.dll", "user32.dll", "Ws2_32.dll"};
    QList<ImportEntry> imports;
    QList<ExportEntry> exports;
    for (int i = 0; i < 40000; ++i) {
        // Numbers repeat every 977 entries and "Ex" is missing from every thirteenth: 0 gives
        // "Fn0Alloc", 1 gives "Fn1AllocEx", and 978 gives "Fn1AllocEx" again. Each search
        // therefore has matches scattered over the list, not in one block.
        const QString name = QStringLiteral("Fn%1Alloc%2").arg(i % 977).arg(i % 13 ? "Ex" : "");
        imports.append(import_of(dlls[i % 3], name, std::nullopt));
        exports.append(ExportEntry{name, uint64_t(i), 0x1000, std::nullopt});
    }
    ImportsExportsWidget widget;
    widget.display_imports(imports);
    widget.display_exports(exports);
    // The widget is kept for the whole sequence, so every search starts from the result of the one
    // before. "k" to "ke" can only lose rows, "kernel32.dll" to "kernel" can gain some, and ""
    // brings all back. "32" finds every import through its DLL name, but only the exports with 32
    // in their number.
    for (const QString& text : QStringList{"k", "ke", "KERNEL32", "kernel32.dll", "kernel", "", "alloc", "allocex", "32",
                                "fn97", "fn9", "n9", "ws2_32"}) {
        widget.imports_search->setText(text);
        widget.exports_search->setText(text);
        QList<int> imported, exported;
        for (int i = 0; i < imports.size(); ++i) {
            // The reference result: lower case on both sides, DLL or function for imports, and the
            // name alone for exports. It must follow the same rule as the widget's search, so the
            // two have to be changed together.
            if (imports[i].dll.toLower().contains(text.toLower()) || imports[i].function.toLower().contains(text.toLower()))
                imported.append(i);
            if (exports[i].name.toLower().contains(text.toLower())) exported.append(i);
        }
        // The counts are compared for the whole result, but texts only for the first, middle and
        // last row, which is enough to notice parts joined in the wrong order without reading up
        // to 40000 rows.
        QCOMPARE(widget.imports_table->model()->rowCount(), int(imported.size()));
        QCOMPARE(widget.exports_table->model()->rowCount(), int(exported.size()));
        for (int row : {0, int(imported.size()) / 2, int(imported.size()) - 1}) {
            // With no matches the three rows work out as 0, 0 and -1, none of which exists. This
            // happens for exports with "k", for example, since no export name has that letter.
            if (row < 0 || imported.isEmpty()) continue;
            // imported[row] turns a table row into an index of the full list. The address is left
            // out of the comparison, as no entry has one.
            QCOMPARE(row_texts(widget.imports_table, row).mid(0, 2),
                     (QStringList{imports[imported[row]].dll, imports[imported[row]].function}));
        }
        for (int row : {0, int(exported.size()) / 2, int(exported.size()) - 1}) {
            if (row < 0 || exported.isEmpty()) continue;
            QCOMPARE(row_texts(widget.exports_table, row).first(), exports[exported[row]].name);
        }
    }
}

// Delay-load imports follow the ordinary ones, marked in a "Load" column
// that the table has only while there are some; the search finds them.
void TestImportsExportsWidget::delay_load_rows_follow_the_imports() {
    QTemporaryDir dir;
    const QString path = dir.filePath("directories.dll");
    QFile file(path);
    const QByteArray bytes = lumen::testing::every_directory_image();
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    // Closed before parsing, so that buffered bytes reach the file the parser opens by its path.
    file.close();
    const PEParser document(path);
    ImportsExportsWidget widget;
    widget.display_imports(document.imports(), document.data_directories().delay_imports);
    QCOMPARE(header_texts(widget.imports_table), (QStringList{"DLL", "Function", "Address", "Load"}));
    // One ordinary import and two delay-load ones.
    QCOMPARE(widget.imports_table->model()->rowCount(), 3);
    QCOMPARE(row_texts(widget.imports_table, 0).mid(0, 2), (QStringList{"KERNEL32.dll", "ExitProcess"}));
    // The Load cell of an ordinary import is empty; the column marks the exceptions.
    QCOMPARE(row_texts(widget.imports_table, 0)[3], QString());
    QCOMPARE(row_texts(widget.imports_table, 1),
             (QStringList{"delayed.dll", "DelayedFunc", "0x140001700", "delay-load"}));
    QCOMPARE(row_texts(widget.imports_table, 2),
             (QStringList{"delayed.dll", "Ordinal_42", "0x140001708", "delay-load"}));

    // The second row has no "delayed" in its function name Ordinal_42, so it is found by its DLL
    // name, as with ordinary imports.
    widget.imports_search->setText("DELAYED");
    QCOMPARE(column_texts(widget.imports_table, 1), (QStringList{"DelayedFunc", "Ordinal_42"}));
    widget.imports_search->setText("exit");
    QCOMPARE(column_texts(widget.imports_table, 1), (QStringList{"ExitProcess"}));

    // A list without delay-load imports has the three columns again.
    widget.imports_search->clear();
    // Called without the second argument, which means no delay-load imports: the rows of the
    // previous load must go along with their column.
    widget.display_imports(sample_imports());
    QCOMPARE(header_texts(widget.imports_table), (QStringList{"DLL", "Function", "Address"}));
    QCOMPARE(widget.imports_table->model()->rowCount(), sample_imports().size());
    // Delay-load entries alone are enough to bring the column back, even with no ordinary import
    // before them.
    widget.display_imports({}, document.data_directories().delay_imports);
    QCOMPARE(column_texts(widget.imports_table, 3), (QStringList{"delay-load", "delay-load"}));
}

QTEST_MAIN(TestImportsExportsWidget)
#include "test_imports_exports_widget.moc"
