// C++ names on the Imports/Exports tab: exports get a Demangled column when
// some name is mangled (MSVC or Itanium), imports the demangled form in their
// Function cell's tooltip; an export table without forwarders leaves its
// Forwarder column to the names.
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include "engines/symbol_demangler.h"
#include "model/pe_parser.h"
#include "tests/support/pe_builder.h"
#include "tests/support/table_texts.h"
#include "views/imports_exports_widget.h"

using lumen::ImportsExportsWidget;
using lumen::testing::BuilderImport;
using lumen::testing::PEBuilder;

namespace {

// The exported names and what each demangles to ("" for none).
struct Named {
    // Held as bytes because the same value is passed to the builder and used through constData()
    // as a row tag and failure message; where a QString is needed it is converted as Latin-1.
    QByteArray name;
    QString demangled;
};

// Shared by the direct demangler test and the export table test, so a new entry is checked both
// ways. Two entries start like mangled names but cannot be decoded, and they must give an empty
// text rather than an error or the raw name. Names must stay unique, since the table test finds a
// row by its name.
QList<Named> names() {
    return {
        {"?Add@Calculator@math@@QEAAHHH@Z", "public: int __cdecl math::Calculator::Add(int, int)"},
        {"?g_count@@3HA", "int g_count"},
        {"_ZN8geometry4areaERKNS_5PointE", "geometry::area(geometry::Point const&)"},
        {"__Z3addii", "add(int, int)"},  // 32-bit target: one more underscore
        {"plain_c_name", ""},
        {"?broken@@@@@", ""},
        {"_Znot a name", ""},
    };
}

}  // namespace

class DemangledNamesTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // The exports widget after loading `builder`'s image.
    void show_exports(ImportsExportsWidget& widget, const PEBuilder& builder, const QString& name) {
        // The directory belongs to the test object and is shared by its tests, so each caller
        // passes its own file name.
        const QString path = dir_.filePath(name);
        QVERIFY(builder.write(path));
        // The parser lives only until this helper returns, while the callers read the tables
        // afterwards, so the rows must not depend on it.
        lumen::PEParser document(path);
        widget.display_exports(document.exports());
        widget.display_imports(document.imports());
    }

private slots:
    // The last two rows sit on either side of the length cap. "_Z" plus MAX_DEMANGLED_NAME digits
    // is two characters over it and gives nothing. "_Z1f" (4), MAX_DEMANGLED_NAME - 5 times "P"
    // and the closing "i" (1) add up to exactly the cap, and each "P" must come back as one "*".
    void names_demangle_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("demangled");
        for (const Named& n : names()) QTest::newRow(n.name.constData()) << QString::fromLatin1(n.name) << n.demangled;
        QTest::newRow("too long to hand over")
            << QStringLiteral("_Z") + QString(lumen::MAX_DEMANGLED_NAME, QLatin1Char('1')) << QString();
        // Nesting as deep as the length cap allows still demangles, on the
        // test thread's ordinary stack.
        QTest::newRow("deeply nested pointers")
            << QStringLiteral("_Z1f") + QString(lumen::MAX_DEMANGLED_NAME - 5, QLatin1Char('P')) + "i"
            << QStringLiteral("f(int") + QString(lumen::MAX_DEMANGLED_NAME - 5, QLatin1Char('*')) + ")";
    }
    void names_demangle() {
        QFETCH(QString, name);
        QFETCH(QString, demangled);
        // A null QString and an empty one compare equal, so a row without a demangled form may
        // expect either.
        QCOMPARE(lumen::demangled_name(name), demangled);
    }

    void exports_get_a_demangled_column() {
        PEBuilder b;
        b.add_section(".text", QByteArray(64, '\xC3'));
        // All exports share one address and none has a forwarder, so rows differ by name and the
        // Forwarder column has nothing to show.
        for (const Named& n : names()) b.add_export({n.name, 0x1000, {}});
        ImportsExportsWidget widget;
        show_exports(widget, b, QStringLiteral("cpp.dll"));
        // The header list still contains Forwarder although that column is hidden below, which
        // keeps Demangled at index 4.
        QCOMPARE(lumen::testing::header_texts(widget.exports_table),
                 (QStringList{"Function", "Ordinal", "Address", "Forwarder", "Demangled"}));
        const QStringList functions = lumen::testing::column_texts(widget.exports_table, 0);
        const QStringList demangled = lumen::testing::column_texts(widget.exports_table, 4);
        QCOMPARE(functions.size(), names().size());
        for (const Named& n : names()) {
            // Rows are looked up by name because the export table need not keep the order of
            // names(). The check on the next line has to come before demangled[row], as indexOf
            // gives -1 for a missing name.
            const qsizetype row = functions.indexOf(QString::fromLatin1(n.name));
            QVERIFY2(row >= 0, n.name.constData());
            QCOMPARE(demangled[row], n.demangled);
        }
        // No export is forwarded: that column makes way; the demangled one shows.
        QVERIFY(widget.exports_table->isColumnHidden(3));
        QVERIFY(!widget.exports_table->isColumnHidden(4));
    }

    // The opposite case: no name is mangled, so there is no fifth column, and one forwarded export
    // is enough to keep Forwarder visible.
    void plain_exports_keep_their_columns() {
        PEBuilder b;
        b.add_section(".text", QByteArray(64, '\xC3'));
        b.add_export({"Alpha", 0x1000, {}});
        b.add_export({"", 0, "KERNEL32.Beep"});
        ImportsExportsWidget widget;
        show_exports(widget, b, QStringLiteral("plain.dll"));
        QCOMPARE(lumen::testing::header_texts(widget.exports_table),
                 (QStringList{"Function", "Ordinal", "Address", "Forwarder"}));
        QVERIFY(!widget.exports_table->isColumnHidden(3));
    }

    void imports_show_the_demangled_form_in_a_tooltip() {
        PEBuilder b;
        b.add_section(".text", QByteArray(64, '\xC3'));
        b.add_import("msvcp140.dll", {BuilderImport{"?Add@Calculator@math@@QEAAHHH@Z", {}}, BuilderImport{"plain", {}}});
        ImportsExportsWidget widget;
        show_exports(widget, b, QStringLiteral("imports.exe"));
        const QAbstractItemModel* model = widget.imports_table->model();
        // Imports never gain a column for demangled names here; the three columns stay and the
        // extra text is reached through the tooltip role.
        QCOMPARE(model->columnCount(), 3);
        QStringList tooltips;
        for (int row = 0; row < model->rowCount(); ++row)
            tooltips << model->index(row, ImportsExportsWidget::kImportFunction).data(Qt::ToolTipRole).toString();
        QVERIFY2(tooltips.contains(QStringLiteral("Demangled: public: int __cdecl math::Calculator::Add(int, int)")),
                 qPrintable(tooltips.join(" | ")));
        QVERIFY(tooltips.contains(QString()));  // "plain" has nothing to add
    }

    void real_mingw_dll_exports() {
#ifndef LUMEN_CPP_EXPORTS_DLL
        QSKIP("mingw-w64 (x86_64-w64-mingw32-g++) is not installed: no C++ DLL to read");
#else
        lumen::PEParser document(QStringLiteral(LUMEN_CPP_EXPORTS_DLL));
        ImportsExportsWidget widget;
        widget.display_exports(document.exports());
        const QStringList functions = lumen::testing::column_texts(widget.exports_table, 0);
        const QStringList demangled = lumen::testing::column_texts(widget.exports_table, 4);
        // A missing export returns a marker text instead of indexing with -1. The marker also
        // keeps a missing "plain_c" from passing as one whose demangled text is empty.
        const auto demangled_of = [&](const QString& name) {
            const qsizetype row = functions.indexOf(name);
            return row < 0 ? QStringLiteral("<no export %1>").arg(name) : demangled[row];
        };
        QCOMPARE(demangled_of("_ZN8geometry4areaERKNS_5PointE"), QStringLiteral("geometry::area(geometry::Point const&)"));
        QCOMPARE(demangled_of("_Z3addii"), QStringLiteral("add(int, int)"));
        // extern "C" exports the name unmangled, so its cell in the Demangled column is empty.
        QCOMPARE(demangled_of("plain_c"), QString());
#endif
    }
};

QTEST_MAIN(DemangledNamesTest)
#include "test_demangled_names.moc"
