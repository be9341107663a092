// The Insights tab: what each box shows for a real file, Copy per box, the
// entropy map's hover text, clearing.
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include "analysis/fuzzy_digest_job.h"
#include "analysis/insights.h"
#include "core/constants.h"
#include "tests/insights/insights_test_support.h"
#include "tests/support/directory_image.h"
#include "tests/support/table_texts.h"
#include "ui/fake_ui.h"
#include "tests/support/manifest_bytes.h"
#include "views/box_text.h"
#include "views/entropy_plot.h"
#include "views/insights_text.h"
#include "views/insights_widget.h"

using namespace lumen;
using namespace lumen::testing;

namespace {

// The parser is a local that is gone when this returns, so the tests that use the result depend on
// nothing from the document. take_pending(true) runs before the return, so the caller gets the
// values of the background jobs too, not their placeholders; image_wide_values_follow_when_done
// uses such a result as its reference.
Insights insights_of(const QString& path) {
    PEParser doc(path);
    Insights in = compute_insights(doc);
    in.take_pending(true);
    return in;
}

// Does the same for a document the caller has already loaded. It only takes a const reference, so
// one document can be asked twice, as insights_after_close_are_the_same does before and after
// close().
Insights finished_insights(const PEParser& doc) {
    Insights in = compute_insights(doc);
    in.take_pending(true);
    return in;
}

// Every box of the tab, as text.
QStringList shown(const Insights& in) {
    // The order is that of the widget's Copy buttons, and the tests index this list by number: 0
    // fingerprints, 1 build, 2 version and manifest, 5 loader notes. A new box in the middle
    // shifts those indexes.
    return {fingerprints_text(in), build_text(in),        version_manifest_text(in),
            entropy_text(in),      suspicious_strings_text(in), loader_notes_text(in),
            mitigations_text(in)};
}

// An image with every directory the insights read: a Rich header, a debug
// directory with a CodeView record, a TLS directory with two callbacks, a CLR
// header with its metadata version, an unreadable version resource and then
// a readable one, a manifest and an import.
QByteArray image_with_every_directory() {
    // Offsets into data are relative to the section: adding kText gives the RVA, and adding kBase
    // as well gives the virtual address. The pieces sit at 0 (debug entry), 0x40 (CLR header),
    // 0xC0 (TLS), 0x100 (CodeView record), 0x180 (callbacks) and 0x200 (metadata), so a piece that
    // grows must not reach the next one.
    constexpr uint32_t kText = 0x1000;
    constexpr uint64_t kBase = 0x400000;
    QByteArray data(0x300, '\0');
    const QByteArray rsds = PEBuilder::codeview_rsds(QByteArray(16, '\x5A'), 3, "c:\\out\\every.pdb");
    // The entry is written before its record because it only needs the record's size and RVA; the
    // record itself goes to 0x100 further down. Each replace() swaps in as many bytes as it
    // removes, which keeps data at 0x300 bytes and all the other offsets valid.
    data.replace(0, 28, PEBuilder::debug_directory_entry(2, 0x5F000000, uint32_t(rsds.size()), kText + 0x100, 0));
    QByteArray clr(72, '\0');
    put32(clr, 0, 72);
    clr[4] = 2;
    clr[6] = 5;
    // The size given for the metadata is 0x40, more than the 28 bytes written at 0x200. The rest
    // is zero fill that still lies inside the section.
    put32(clr, 8, kText + 0x200);
    put32(clr, 12, 0x40);
    put32(clr, 16, 0x1);
    data.replace(0x40, 72, clr);
    QByteArray tls;
    // A TLS directory holds virtual addresses where the debug and CLR directories hold RVAs, hence
    // kBase in each of these. The 24-byte form with 4-byte addresses belongs to a 32-bit image; a
    // 64-bit one would need 8-byte fields.
    put32(tls, 0, uint32_t(kBase + kText + 0x2F0));
    put32(tls, 4, uint32_t(kBase + kText + 0x2F8));
    put32(tls, 8, uint32_t(kBase + kText + 0x2FC));
    put32(tls, 12, uint32_t(kBase + kText + 0x180));
    tls.resize(24, '\0');
    data.replace(0xC0, 24, tls);
    QByteArray callbacks;
    put32(callbacks, 0, uint32_t(kBase + kText + 0x10));
    put32(callbacks, 4, uint32_t(kBase + kText + 0x20));
    // The zero entry ends the callback array. With two addresses before it the build box must say
    // "2 callbacks".
    put32(callbacks, 8, 0);
    data.replace(0x180, callbacks.size(), callbacks);
    data.replace(0x100, rsds.size(), rsds);
    QByteArray metadata(16, '\0');
    put32(metadata, 0, 0x424A5342);  // "BSJB"
    // The length of the version string, counted with its padding: "v4.0.30319" is 10 characters
    // and two NULs bring it to 12, a multiple of 4. The append below passes 12 explicitly, since a
    // plain C string would stop at the first NUL.
    put32(metadata, 12, 12);
    metadata.append("v4.0.30319\0\0", 12);
    data.replace(0x200, metadata.size(), metadata);

    PEBuilder b;
    b.add_section(".rdata", data, 0x40000040);
    // Indexes 6, 9 and 14 are the debug, TLS and CLR slots of the PE data directory table. The
    // addresses and sizes must match where the pieces were placed in data above.
    b.set_data_directory(6, kText, 28);
    b.set_data_directory(9, kText + 0xC0, 24);
    b.set_data_directory(14, kText + 0x40, 72);
    b.set_rich_header({{0x0104, 30795, 12}, {0x00FF, 30795, 1}});
    b.add_import("kernel32.dll", {{"ExitProcess", {}}, {"GetTickCount", {}}});
    // These 64 bytes are no version block, and this resource comes before the readable one with
    // name 2. The insights must note it among the loader notes and still show the version from the
    // next resource.
    b.add_resource({uint32_t(RT_VERSION), uint32_t(1), 1033, QByteArray(64, 'x')});
    b.add_resource({uint32_t(RT_VERSION), uint32_t(2), 1033,
                    PEBuilder::version_resource({1, 2, 3, 4}, {1, 2, 0, 0}, QStringLiteral("040904B0"),
                                                {{QStringLiteral("CompanyName"), QStringLiteral("Every Directory")}})});
    b.add_resource({uint32_t(RT_MANIFEST), uint32_t(1), 1033,
                    QByteArray("<assembly><requestedExecutionLevel level=\"asInvoker\"/></assembly>")});
    return b.build();
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills a table first, and the slot of the same name without the ending then runs once per row,
// reading it with QFETCH. Where a test clicks Copy, a ui::FakeUi is alive and its clipboard member
// receives the text.
class TestInsightsWidget : public QObject {
    Q_OBJECT

private slots:
    // The version box: the U.S. English table first, the others named and
    // listed after it; the fixed fields decoded; the translations.
    void version_tables_in_order() {
        // The German table comes first in the resource, so the English one can only lead the text
        // because the code picks it. The flag value 0x01 lies within the mask 0x3F and reads
        // VS_FF_DEBUG; 0x00040004 splits into 0x00040000 (VOS_NT) and 0x4 (VOS__WINDOWS32).
        const QByteArray data = PEBuilder::version_resource_tables(
            {{"040704B0", {{"FileDescription", "Beschreibung"}}}, {"040904B0", {{"FileDescription", "Description"}}}},
            {{0x0407, 0x04B0}, {0x0409, 0x04B0}}, 0x3F, 0x01, 0x00040004, 1);
        // Only the version is set. The manifest stays empty, which is why the expected text ends
        // in "Manifest: none".
        Insights in;
        in.version = parse_version_info(data);
        QVERIFY(in.version);
        QCOMPARE(version_manifest_text(in),
                 QStringLiteral("File version:    1.0.0.0\nProduct version: 1.0.0.0\n"
                                "File flags:      VS_FF_DEBUG\nFile OS:         VOS_NT, VOS__WINDOWS32\n"
                                "File type:       VFT_APP\nTranslations:    040704B0, 040904B0\n"
                                "Other StringFileInfo tables: 040704B0\n"
                                "StringFileInfo 040904B0:\n  FileDescription: Description\n"
                                "StringFileInfo 040704B0:\n  FileDescription: Beschreibung\n"
                                "Manifest: none\n"));
    }

    void boxes_show_the_values() {
        const Insights in = insights_of(fixture("lumen_debug.exe"));
        InsightsWidget w;
        w.display_insights(in);
        const QString fingerprints = w.fingerprints_text->toPlainText();
        // Comparing with the computed values shows that the box repeats what it was given; the
        // literals further down also pin what is computed from the fixture.
        QVERIFY(fingerprints.contains(QStringLiteral("imphash:      ") + in.imphash.value));
        QVERIFY(fingerprints.contains(QStringLiteral("Rich hash:    (no Rich header)")));
        QVERIFY(fingerprints.contains(QStringLiteral("TLSH:         T19972E70F275398ED")));
        QVERIFY(fingerprints.contains(in.ssdeep.value));
        QVERIFY(fingerprints.contains(in.authenticode_sha256.value));
        const QString build = w.build_text->toPlainText();
        QVERIFY(build.contains(QStringLiteral("Rich header: none")));
        QVERIFY(build.contains(
            QStringLiteral("    PDB lumen_debug.pdb, GUID {5FA9746A-7C37-D3C0-28D5-58DB65EEF3BB}, age 1")));
        QVERIFY(build.contains(QStringLiteral("3 callbacks")));
        QVERIFY(build.contains(QStringLiteral("  0x140001660")));
        QVERIFY(build.contains(QStringLiteral("CLR header: none (not a .NET image)")));
        const QString version = w.version_text->toPlainText();
        QVERIFY(version.contains(QStringLiteral("File version:    2.5.0.17")));
        QVERIFY(version.contains(QStringLiteral("StringFileInfo 080904E4:\n  CompanyName: Brackenfold Software")));
        QVERIFY(version.contains(QStringLiteral("Manifest: none")));
        const QString strings = w.strings_text->toPlainText();
        QVERIFY(strings.contains(QStringLiteral("URLs (1)\n")));
        QVERIFY(strings.contains(QStringLiteral("http://updates.brackenfold.example/lumen")));
        QVERIFY(strings.contains(QStringLiteral("Registry keys (1)\n")));
        // A kind without finds keeps its heading with a count of 0, so an empty result can be told
        // from a kind that was not searched.
        QVERIFY(strings.contains(QStringLiteral("E-mail addresses (0)\n")));

        QCOMPARE(w.section_table->model()->rowCount(), int(in.entropy.sections.size()));
        QCOMPARE(cell_text(w.section_table, 0, 0), QStringLiteral(".text"));
        // The expected cell is built with the same helper that formats ranges elsewhere, so this
        // checks the offset and size of .text and not the way they are written.
        QCOMPARE(cell_text(w.section_table, 0, 1), raw_range_text(0x400, 0x1800));
        for (int r = 0; r < w.section_table->model()->rowCount(); ++r)
            QVERIFY(cell_text(w.section_table, r, 3).isEmpty());  // mingw writes no W+X section
        QCOMPARE(w.entropy_plot->map().blocks.size(), in.entropy.blocks.size());
    }

    void long_manifest_shows_its_start_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // Exactly the limit: nothing is cut and no "not shown" line may follow. The next row is
        // three characters longer, and its last line must count those three.
        const QString whole(kBoxTextCharacters, QLatin1Char('a'));
        const QString cut = QStringLiteral("\n... 3 more characters not shown");
        QTest::newRow("as long as a box shows") << whole << whole;
        QTest::newRow("longer") << whole + QStringLiteral("bcd") << whole + cut;
        // A surrogate pair across the cut goes whole to the part not shown.
        const QString start(kBoxTextCharacters - 1, QLatin1Char('a'));
        // The text is kBoxTextCharacters - 1 letters, a pair of two UTF-16 units and a "z", so the
        // limit falls between the halves of the pair. The cut moves back one unit, and the part
        // left out is 2 + 1 = 3 units, the same count as in the row above.
        QTest::newRow("pair at the cut") << start + QString::fromUcs4(U"\U0001F600") + QLatin1Char('z') << start + cut;
    }
    void long_manifest_shows_its_start() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // Only the start is decoded from the bytes, in either encoding.
        for (const ManifestEncoding encoding : {ManifestEncoding::Utf8, ManifestEncoding::Utf16BE}) {
            // In UTF-8 an "a" takes one byte and in UTF-16 two, so a limit applied to bytes would
            // cut the two encodings at different places. Both must give the same shown text.
            Insights in;
            in.manifest = parse_manifest(manifest_bytes(text, encoding));
            // The text is only letters and names no execution level, so it is set by hand to give
            // the heading line a known ending.
            in.manifest->requested_execution_level = QStringLiteral("asInvoker");
            InsightsWidget w;
            w.display_insights(in);
            // Only the end is compared because the version part stands before the manifest in the
            // same box. The text after the heading must close with one newline, also when it was
            // cut.
            QVERIFY(w.version_text->toPlainText().endsWith(
                QStringLiteral("Manifest: requestedExecutionLevel asInvoker\n") + shown + QLatin1Char('\n')));
        }
    }

    void suspicious_strings_box_lists_the_first_of_a_kind() {
        // More URLs than the box lists, and more found than the group kept:
        // the first ones in order, then the count of all the others.
        Insights in;
        SuspiciousGroup& urls = in.suspicious.groups[size_t(SuspiciousKind::Url)];
        for (qsizetype i = 0; i < kSuspiciousListedPerKind + 5; ++i)
            urls.strings.append({QStringLiteral("http://h.example/%1").arg(i), uint64_t(i), QStringLiteral(".data"),
                                 QStringLiteral("ascii"), uint64_t(0x400 + i)});
        // The group keeps kSuspiciousListedPerKind + 5 strings and claims 20 more. The box lists
        // the first kSuspiciousListedPerKind, so 5 + 20 = 25 remain for the closing line; counting
        // only the kept strings would give 5.
        urls.count = urls.strings.size() + 20;
        InsightsWidget w;
        w.display_insights(in);
        const QStringList lines = w.strings_text->toPlainText().split(QLatin1Char('\n'));
        // The heading carries the full count, not the number of lines below it. Its index anchors
        // the checks that follow: the first URL on the next line, the last listed one
        // kSuspiciousListedPerKind lines down, then the remainder.
        const qsizetype heading = lines.indexOf(QStringLiteral("URLs (%1)").arg(urls.count));
        QVERIFY(heading >= 0);
        QCOMPARE(lines.filter(QStringLiteral("http://h.example/")).size(), kSuspiciousListedPerKind);
        // Only the ending is compared, since each line has other details of the find in front of
        // the string.
        QVERIFY(lines.at(heading + 1).endsWith(QStringLiteral("  http://h.example/0")));
        QVERIFY(lines.at(heading + kSuspiciousListedPerKind)
                    .endsWith(QStringLiteral("  http://h.example/%1").arg(kSuspiciousListedPerKind - 1)));
        QCOMPARE(lines.at(heading + kSuspiciousListedPerKind + 1), QStringLiteral("  ... 25 more not listed"));
        QVERIFY(lines.contains(QStringLiteral("IPv4 addresses (0)")));
    }

    void copy_takes_each_box() {
        const Insights in = insights_of(fixture("lumen32.exe"));
        ui::FakeUi fake;
        InsightsWidget w;
        // Before anything is displayed there is nothing to copy, so no button may be enabled.
        for (QPushButton* copy : w.copy_buttons) QVERIFY(!copy->isEnabled());
        w.display_insights(in);
        // The list must follow the order of copy_buttons, as each button is matched to its text by
        // index. The size check comes first, so a box added without its entry here fails there and
        // not at an index.
        const QList<QString> expected = {fingerprints_text(in),        build_text(in),
                                         version_manifest_text(in),    entropy_text(in),
                                         suspicious_strings_text(in),  loader_notes_text(in),
                                         mitigations_text(in)};
        QCOMPARE(w.copy_buttons.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QVERIFY(w.copy_buttons[i]->isEnabled());
            w.copy_buttons[i]->click();
            QCOMPARE(fake.clipboard, expected[i]);
        }
        // What the text boxes show is what Copy takes.
        QCOMPARE(w.fingerprints_text->toPlainText(), expected[0]);
        QCOMPARE(w.version_text->toPlainText(), expected[2]);
        QVERIFY(expected[2].contains(QStringLiteral("requestedExecutionLevel asInvoker")));
        // The entropy box has a table and a plot but no text view, so Copy turns the table into
        // lines with tabs between the columns, headed by the column names.
        QVERIFY(expected[3].startsWith(QStringLiteral("Section\tRaw range\tEntropy\tWarning\n.text\t")));
    }

    void writable_code_is_marked() {
        PEBuilder b;
        // The two sections differ in one characteristic that matters here: 0x60000020 is readable,
        // executable code, and 0xE0000020 adds the write bit 0x80000000. Only the second may get a
        // warning.
        b.add_section(".text", QByteArray(600, '\x90'), 0x60000020);
        b.add_section(".wx", QByteArray(600, 'w'), 0xE0000020);
        DocumentFiles files;
        const QString path = files.write(b.build());
        InsightsWidget w;
        w.display_insights(insights_of(path));
        QVERIFY(cell_text(w.section_table, 0, 3).isEmpty());
        QCOMPARE(cell_text(w.section_table, 1, 3), QStringLiteral("\u26A0 writable and executable"));
        // The copied text names the section as well, in the first column before a tab.
        QVERIFY(entropy_text(insights_of(path)).contains(QStringLiteral(".wx\t")));
    }

    // The section table is read-only and unnumbered; its columns fit their texts.
    void section_table_is_read_only() {
        InsightsWidget w;
        w.display_insights(insights_of(fixture("lumen64.exe")));
        QTableView* table = w.section_table;
        QVERIFY(table->verticalHeader()->isHidden());
        QCOMPARE(header_texts(table), (QStringList{"Name", "Raw range", "Entropy", "Warning"}));
        // The text is kept from before the attempt. Checking only that the edit is refused would
        // miss a model that changed all the same.
        const QString before = cell_text(table, 0, InsightsWidget::kSectionName);
        QVERIFY(!edit_cell(table, 0, InsightsWidget::kSectionName, "edited"));
        QCOMPARE(cell_text(table, 0, InsightsWidget::kSectionName), before);
        // Each row is checked because one long range further down could be cut off in a column
        // sized for the first row.
        for (int row = 0; row < table->model()->rowCount(); ++row)
            QVERIFY(shows_whole_text(table, row, InsightsWidget::kSectionRawRange));
    }

    void hover_shows_offset_and_entropy() {
        EntropyMap map;
        // 4096 bytes in blocks of 1024 give the four blocks below. The section covers 1024 up to
        // 3072 and the overlay the rest, so each hover below lands in a different region.
        map.file_size = 4096;
        map.block_size = 1024;
        map.blocks = {1.0, 2.5, 7.25, 0.0};
        map.sections = {{QStringLiteral(".text"), 1024, 2048, 4.0, false}};
        map.overlay = ByteRange{3072, 1024};
        EntropyPlot plot;
        plot.resize(34 + 1024 + 8, 240);  // plot area: x 34 to 1058, one pixel per 4 bytes
        plot.set_map(map);
        // 10 pixels at 4 bytes each are offset 40, or 0x28. That is in block 0, and it lies before
        // .text starts at 1024, hence "headers".
        QCOMPARE(plot.hover_text_at(34 + 10), QStringLiteral("offset 0x00000028: entropy 1.00 (block at 0x00000000, headers)"));
        // 600 * 4 = 2400 = 0x960. Dividing by 1024 gives block 2, which starts at 2048 = 0x800
        // with entropy 7.25, inside .text.
        QCOMPARE(plot.hover_text_at(34 + 600),
                 QStringLiteral("offset 0x00000960: entropy 7.25 (block at 0x00000800, .text)"));
        // 900 * 4 = 3600 = 0xE10 falls in block 3 at 3072 = 0xC00, where the overlay begins. An
        // entropy of 0 is a real value and must still give a text.
        QCOMPARE(plot.hover_text_at(34 + 900),
                 QStringLiteral("offset 0x00000E10: entropy 0.00 (block at 0x00000C00, overlay)"));
        QVERIFY(plot.hover_text_at(10).isEmpty());  // left of the plot
        // A real mouse event checks the path from the widget's event handler to the stored
        // hover_text(); the calls above only asked hover_text_at() directly.
        QMouseEvent move(QEvent::MouseMove, QPointF(34 + 300, 100), plot.mapToGlobal(QPointF(34 + 300, 100)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&plot, &move);
        QCOMPARE(plot.hover_text(), plot.hover_text_at(34 + 300));
        // With an empty map there are no blocks to look up, so an x that had a text a moment ago
        // must now give none.
        plot.set_map({});
        QVERIFY(plot.hover_text_at(34 + 300).isEmpty());
    }

    void fuzzy_digests_follow_when_done() {
        const QByteArray bytes = read_file(fixture("lumen64.exe"));
        Insights in;
        // Both digests start with an empty value and the reason shown in its place. The job set on
        // the next line is what later supplies the values.
        in.ssdeep = in.tlsh = {QString(), QStringLiteral("being computed")};
        in.pending_fuzzy = std::make_shared<FuzzyDigestJob>(bytes);
        InsightsWidget w;
        w.display_insights(in);
        // QTRY_VERIFY runs the event loop while it waits, so the finished job can reach the
        // widget. The ssdeep check after it does not wait: both digests come from the one job and
        // must appear in the same update.
        QTRY_VERIFY(w.fingerprints_text->toPlainText().contains(
            QStringLiteral("TLSH:         T128B24E0A27B348E9C15AF1F584EFCB346670FC01C971032A4AD0DDBB3E30E959B25A69")));
        QVERIFY(w.fingerprints_text->toPlainText().contains(
            QStringLiteral("ssdeep:       384:Fw397W9NZwWxHIbr3kGH40HQnSBfXtJOM:FI9wBHEDkG40HR/")));
        ui::FakeUi fake;
        // Copy must take the text as it is now, not as it was when display_insights() was called.
        w.copy_buttons[0]->click();
        QCOMPARE(fake.clipboard, w.fingerprints_text->toPlainText());
    }

    void image_wide_values_follow_when_done() {
        // The reference comes from the waiting path. The rest of the test takes the other one,
        // start_insights(), which returns while the values that need the whole image are still
        // pending.
        const Insights whole = insights_of(fixture("lumen_debug.exe"));
        InsightsWidget w;
        {
            PEParser doc(fixture("lumen_debug.exe"));
            w.display_insights(start_insights(doc));
        }  // the job needs nothing of the document once started
        // Plain comparisons without a retry: the test has not run an event loop since
        // display_insights(), so it expects the placeholders even if the job is already done.
        QCOMPARE(w.strings_text->toPlainText(), QStringLiteral("(being computed)\n"));
        QVERIFY(w.fingerprints_text->toPlainText().contains(QStringLiteral("(being computed)")));
        QCOMPARE(w.section_table->model()->rowCount(), 0);
        ui::FakeUi fake;
        // Button 3 is the entropy box. While its values are pending it copies the placeholder and
        // not an empty table.
        w.copy_buttons[3]->click();
        QCOMPARE(fake.clipboard, QStringLiteral("(being computed)\n"));

        QTRY_COMPARE(w.strings_text->toPlainText(), suspicious_strings_text(whole));
        // This waits on its own because the fingerprints may be complete later than the strings.
        // The entropy checks that follow do not wait, so the table and plot must be filled by
        // then.
        QTRY_COMPARE(w.fingerprints_text->toPlainText(), fingerprints_text(whole));
        QCOMPARE(w.section_table->model()->rowCount(), int(whole.entropy.sections.size()));
        QCOMPARE(w.entropy_plot->map().blocks, whole.entropy.blocks);
        w.copy_buttons[3]->click();
        QCOMPARE(fake.clipboard, entropy_text(whole));
    }

    void the_application_waits_for_its_jobs() {
        // The exit of an application is what is tested, so it needs a process of its own. A crash
        // shows as an exit status other than NormalExit, and a complaint on standard error fails
        // the test even when the exit code is 0.
        QProcess program;
        program.start(QStringLiteral(LUMEN_EXIT_WHILE_COMPUTING));
        QVERIFY(program.waitForFinished(60000));
        const QByteArray errors = program.readAllStandardError();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == 0 && errors.isEmpty(), errors.constData());
    }

    void insights_after_close_are_the_same_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::newRow("builder image with every directory") << image_with_every_directory();
        QTest::newRow("lumen_debug.exe") << read_file(fixture("lumen_debug.exe"));
    }
    void insights_after_close_are_the_same() {
        // The insights are a function of what the document holds: closing it
        // first changes none of them.
        QFETCH(QByteArray, image);
        DocumentFiles files;
        const auto doc = files.load(image);
        // The texts are compared and not the structures, so a difference in anything the seven
        // boxes show is found.
        const QStringList open = shown(finished_insights(*doc));
        doc->close();
        // Makes sure the file really is closed. Otherwise the second pass could read from it and
        // the comparison would prove nothing.
        QVERIFY(!doc->pe().is_open());
        QCOMPARE(shown(finished_insights(*doc)), open);
        // And the directories were there to read.
        const QString build = open[1];
        // Two results that are both empty would also be equal. These checks rule that out for the
        // debug, TLS and version directories.
        QVERIFY2(build.contains(QStringLiteral("CodeView")), qPrintable(build));
        QVERIFY2(build.contains(QStringLiteral("callbacks")), qPrintable(build));
        QVERIFY2(open[2].contains(QStringLiteral("File version:    ")), qPrintable(open[2]));
    }

    void directories_of_every_kind_are_shown() {
        DocumentFiles files;
        const auto doc = files.load(image_with_every_directory());
        doc->close();
        const QStringList text = shown(finished_insights(*doc));
        // The document is closed here too, yet rich() still answers from what was kept at load
        // time.
        QVERIFY2(text[0].contains(QStringLiteral("Rich hash:    ") + doc->rich()->hash), qPrintable(text[0]));
        QVERIFY2(text[1].contains(QStringLiteral("every.pdb")), qPrintable(text[1]));
        QVERIFY2(text[1].contains(QStringLiteral("2 callbacks")), qPrintable(text[1]));
        QVERIFY2(text[1].contains(QStringLiteral("v4.0.30319")), qPrintable(text[1]));
        QVERIFY2(text[2].contains(QStringLiteral("File version:    1.2.3.4")), qPrintable(text[2]));
        QVERIFY2(text[2].contains(QStringLiteral("Every Directory")), qPrintable(text[2]));
        QVERIFY2(text[2].contains(QStringLiteral("asInvoker")), qPrintable(text[2]));
        // The unreadable resource is name 1 with 64 bytes. Its note must appear although the
        // version with name 2 was read and shown.
        QVERIFY2(text[5].contains(QStringLiteral("version resource (name 1, language 1033): its 64 bytes are not")),
                 qPrintable(text[5]));
    }

    // The Mitigations box: one line per mitigation with its state and reason,
    // in the order the summary gives them, below the other boxes.
    void mitigations_box_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QStringList>("lines");
        PEBuilder exe;
        exe.add_section(".text", QByteArray(600, '\xC3'));
        // The rows list only some of the lines, but each in full with its padding, so the state,
        // the reason and the column positions are all checked.
        QTest::newRow("32-bit exe without directories")
            << exe.build()
            << QStringList{"ASLR:               off             DYNAMIC_BASE is not set",
                           "High-entropy ASLR:  not applicable  32-bit image",
                           "DEP:                on              NX_COMPAT is set",
                           "SafeSEH:            off             no load configuration"};
        // ASLR needs both the flag and base relocations, and this image has both. Its high-entropy
        // line is "off" where the 32-bit row has "not applicable": the mitigation exists for
        // 64-bit images but the flag is not set.
        QTest::newRow("64-bit DLL with every directory")
            << lumen::testing::every_directory_image()
            << QStringList{"ASLR:               on              DYNAMIC_BASE is set and the image has base relocations",
                           "High-entropy ASLR:  off             HIGH_ENTROPY_VA is not set",
                           "SafeSEH:            not applicable  64-bit images use table-based exception handling"};
    }

    void mitigations_box() {
        QFETCH(QByteArray, image);
        QFETCH(QStringList, lines);
        DocumentFiles files;
        const auto doc = files.load(image);
        ui::FakeUi fake;
        InsightsWidget w;
        w.display_insights(finished_insights(*doc));
        QVERIFY(w.mitigations_text);
        // The text ends in a newline, and splitting would add an empty last piece. Dropping it
        // makes the size the number of mitigations and last() the final line.
        const QStringList shown_lines = w.mitigations_text->toPlainText().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(shown_lines.size(), 11);
        for (const QString& line : lines) QVERIFY2(shown_lines.contains(line), qPrintable(line + "\nnot in\n" + shown_lines.join('\n')));
        QVERIFY(shown_lines.first().startsWith(QStringLiteral("ASLR:")));
        QVERIFY(shown_lines.last().startsWith(QStringLiteral("No SEH:")));
        // The last box, and Copy takes what it shows.
        w.copy_buttons.last()->click();
        QCOMPARE(fake.clipboard, w.mitigations_text->toPlainText());
        // The text view must sit directly in its group box, as the title is read from its
        // immediate parent.
        auto* box = qobject_cast<QGroupBox*>(w.mitigations_text->parentWidget());
        QVERIFY(box);
        QCOMPARE(box->title(), QStringLiteral("Mitigations"));
        w.display_insights(std::nullopt);
        QVERIFY(w.mitigations_text->toPlainText().isEmpty());
    }

    void nothing_clears_every_box() {
        InsightsWidget w;
        // The widget is filled first and one box checked, since boxes that were empty from the
        // start would pass the checks below.
        w.display_insights(insights_of(fixture("lumen64.exe")));
        QVERIFY(!w.notes_text->toPlainText().isEmpty());
        w.display_insights(std::nullopt);
        // The mitigations box is left out here because mitigations_box checks it after the same
        // call.
        for (QPlainTextEdit* text : {w.fingerprints_text, w.build_text, w.version_text, w.strings_text, w.notes_text})
            QVERIFY(text->toPlainText().isEmpty());
        QCOMPARE(w.section_table->model()->rowCount(), 0);
        QVERIFY(w.entropy_plot->map().blocks.isEmpty());
        for (QPushButton* copy : w.copy_buttons) QVERIFY(!copy->isEnabled());
    }
};

// Widgets need a QApplication, which QTEST_MAIN creates; the waiting tests also depend on its
// event loop.
QTEST_MAIN(TestInsightsWidget)
#include "test_insights_widget.moc"
