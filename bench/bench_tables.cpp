// Keystroke and load costs of the strings, imports, bundle member and code
// functions tables on large lists, offscreen on real widgets. Prints the
// median of each measurement in ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/lumen_window.h"
#include "code/code_analysis.h"
#include "core/format.h"
#include "model/pe_parser.h"
#include "model/strings_scan.h"
#include "tests/support/pe_builder.h"
#include "views/code_browser.h"
#include "views/disassembly_widget.h"
#include "views/imports_exports_widget.h"
#include "views/list_page.h"
#include "views/pyinstaller_widget.h"
#include "views/strings_widget.h"

using namespace lumen;

namespace {

// Draws each character from the caller's generator, so a word depends on the seed and on all the
// draws made before it. The alphabet holds the space, dot, slash and percent sign that some of the
// search texts look for.
QString random_word(QRandomGenerator& random, int length) {
    static const QString alphabet =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ .:/%");
    QString word;
    word.reserve(length);
    for (int i = 0; i < length; ++i) word += alphabet[random.bounded(int(alphabet.size()))];
    return word;
}

// A section of `count` NUL-separated strings of 4 to 43 characters, every
// third in UTF-16LE and every 50th holding "Kernel32", scanned as the loader
// does. The table shares the section's bytes.
StringTable make_strings(int count) {
    // A fixed seed gives the same list on each run, which keeps the medians of two runs
    // comparable.
    QRandomGenerator random(42);
    QByteArray section;
    for (int i = 0; i < count; ++i) {
        // bounded(40) yields 0 to 39, hence lengths of 4 to 43 before the suffix is added.
        QString value = random_word(random, 4 + random.bounded(40));
        if (i % 50 == 0) value += QStringLiteral("Kernel32");
        const QByteArray bytes = value.toLatin1();
        for (char c : bytes) {
            section += c;
            // The alphabet is plain ASCII, so a zero after each byte turns the text into UTF-16LE:
            // "Ab" becomes 41 00 62 00.
            if (i % 3 == 0) section += '\0';
        }
        // Two zero bytes end either form, since a UTF-16 terminator is itself two bytes wide.
        section += QByteArray(2, '\0');
    }
    return strings_scan::extract_table({{&section, QStringLiteral(".rdata")}}, 4);
}

// Builds a repeatable list that cycles through the eight DLL names, so 20,000 entries give 2,500
// to each DLL and neighbouring rows differ in that column.
QList<ImportEntry> make_imports(int count) {
    QRandomGenerator random(7);
    const QStringList dlls = {"KERNEL32.dll", "USER32.dll", "ADVAPI32.dll", "ntdll.dll",
                              "msvcrt.dll", "WS2_32.dll", "ole32.dll", "crypt32.dll"};
    QList<ImportEntry> imports;
    imports.reserve(count);
    for (int i = 0; i < count; ++i) {
        ImportEntry entry;
        entry.dll = dlls[i % dlls.size()];
        // The ordinal form draws nothing from the generator, as the conditional evaluates just the
        // chosen branch. Changing the 97 therefore also changes the random names that follow.
        entry.function = i % 97 == 0 ? QStringLiteral("Ordinal_%1").arg(i)
                                     : QStringLiteral("Func") + random_word(random, 6 + random.bounded(20));
        // Every fifth entry keeps the default address of ImportEntry; the others lie 8 bytes apart
        // by index, so entry 7 gets 0x140000038.
        if (i % 5 != 0) entry.address = 0x140000000ull + quint64(i) * 8;
        imports.append(entry);
    }
    return imports;
}

// Members of a big bundle: package paths of modules, data files and binaries.
QList<PyInstallerEntry> make_members(int count) {
    QRandomGenerator random(11);
    const QStringList types = {"s", "M", "b", "z", "d", "o", "x"};
    QList<PyInstallerEntry> members;
    members.reserve(count);
    for (int i = 0; i < count; ++i) {
        PyInstallerEntry entry;
        // With 20,000 members, 500 names end in "kernel32.pyd", which gives the longer search
        // texts rows to find. The random part can contain slashes of its own, so path depth
        // varies.
        entry.name = QStringLiteral("pkg%1/").arg(i % 113) + random_word(random, 6 + random.bounded(30)) +
                     (i % 40 == 0 ? QStringLiteral("kernel32.pyd") : QStringLiteral(".pyc"));
        entry.typecode = types[i % types.size()];
        entry.size = random.bounded(1 << 20);
        entry.compressed_size = entry.size / 2;
        // Widening before the product keeps it from overflowing an int, which would happen from
        // member 524,288 on.
        entry.position = qint64(i) * 4096;
        entry.is_compressed = i % 3 != 0;
        members.append(entry);
    }
    return members;
}

// A 32-bit image whose entry point calls `count` small functions one after
// the other, so that the analysis finds count + 1 functions.
QByteArray many_functions_image(int count) {
    constexpr uint32_t kCode = 0x1000;
    // The functions start after the calls of five bytes each and the one-byte ret that closes the
    // entry function. For 60,000 calls that is 0x1000 + 300,000 + 1 = 0x4A3E1.
    const uint32_t first_function = kCode + uint32_t(count) * 5 + 1;
    QByteArray code;
    code.reserve(count * 10 + 1);
    for (int i = 0; i < count; ++i) {
        const uint32_t call = kCode + uint32_t(i) * 5;
        const uint32_t target = first_function + uint32_t(i) * 5;
        // A near call counts its displacement from the end of its own five bytes. Calls and
        // functions are both five bytes long, so the result is the same for each i: count * 5 - 4,
        // or 0x493DC for 60,000, stored as DC 93 04 00.
        const uint32_t relative = target - (call + 5);
        code += char(0xE8);
        for (int byte = 0; byte < 4; ++byte) code += char((relative >> (8 * byte)) & 0xFF);
    }
    // Ends the entry function. Without this ret its code would run on into the first small
    // function, and the two would no longer be separate.
    code += char(0xC3);
    // push ebp; mov ebp, esp; pop ebp; ret
    for (int i = 0; i < count; ++i) code += QByteArray("\x55\x89\xE5\x5D\xC3", 5);
    testing::PEBuilder builder;
    builder.set_entry_point(kCode);
    builder.add_section(".text", code, 0x60000020);
    return builder.build();
}

// What the function filter is typed with: the names are "sub_" and an address.
const QStringList kFunctionSearchTexts = {"s", "su", "sub", "sub_", "sub_1", "sub_10", "sub_100", "sub_10",
                                          "sub_1", "1", "a", "ab", "f", "ff", "", "x", "sub_2", "2f", "", "e"};

// Sorts its own copy, so the caller's samples keep their order. The list must not be empty, and an
// even count gives the upper of the two middle values: sample 151 of 300.
double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Milliseconds taken by `step`, and when `paint` also by the paint events it
// caused (the pending events are processed, as the event loop would).
double timed(const std::function<void()>& step, bool paint) {
    QElapsedTimer timer;
    timer.start();
    step();
    // Without paint, events posted by the step stay queued and fall to whichever processEvents
    // call comes next.
    if (paint) QCoreApplication::processEvents();
    return timer.nsecsElapsed() / 1e6;
}

// A median equal to the budget still counts as ok. The verdict is just printed and does not affect
// the exit code.
void report(const QString& what, const std::vector<double>& samples, double budget) {
    const double value = median(samples);
    std::printf("%-56s median %7.2f ms  (budget %4.0f ms, %2zu runs) %s\n", qPrintable(what), value,
                budget, samples.size(), value <= budget ? "ok" : "OVER");
}

// Reference: refilling a QTableWidget with one item per cell, the way a table
// of items would show the same rows.
double refill_item_table(QTableWidget& table, const StringTable& strings) {
    QElapsedTimer timer;
    timer.start();
    // Deletes the items of the previous refill inside the timed span, so runs after the first
    // include that cost.
    table.setRowCount(0);
    // The rows must exist before setItem, which does not store an item outside the table's range.
    // The table owns the items it is given.
    table.setRowCount(int(strings.size()));
    for (int row = 0; row < strings.size(); ++row) {
        const StringEntry entry = strings[row];
        table.setItem(row, 0, new QTableWidgetItem(entry.value));
        table.setItem(row, 1, new QTableWidgetItem(hex_address(entry.offset)));
        table.setItem(row, 2, new QTableWidgetItem(entry.section));
        table.setItem(row, 3, new QTableWidgetItem(entry.encoding));
    }
    return timer.nsecsElapsed() / 1e6;
}

// Typing, deleting and retyping: the texts a search box passes through.
const QStringList kSearchTexts = {"k", "ke", "ker", "kern", "kerne", "kernel", "kernel3",
                                  "kernel32", "kernel3", "kernel", "x", "xy", "a b", "",
                                  "q", "qw", ".", "/", "%d", ""};

}  // namespace

// Prepares the image and the lists once, measures each widget first without and then with
// painting, and ends with a whole window loading the same image. It returns 1 when the image
// cannot be written.
int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin on construction. A value already
    // set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir code_dir;
    const QString code_path = code_dir.filePath(QStringLiteral("functions.exe"));
    constexpr int kFunctions = 60000;
    {
        // The inner scope closes the file, and so flushes it, before the parser opens it.
        QFile file(code_path);
        if (!file.open(QIODevice::WriteOnly) || file.write(many_functions_image(kFunctions)) < 0) return 1;
    }
    // Declared outside the block because the listing measurements use the analysis after the
    // parsed document is gone.
    std::shared_ptr<const code::CodeAnalysis> code_analysis;
    {
        QElapsedTimer timer;
        // Started before the parser, so the printed time includes reading and parsing the image.
        timer.start();
        const PEParser document(code_path);
        code_analysis = code::analyse_code(document);
        std::printf("code analysis of %zu functions (%llu instructions): %.1f ms\n", code_analysis->functions().size(),
                    static_cast<unsigned long long>(code_analysis->instruction_count()), timer.nsecsElapsed() / 1e6);
    }

    const StringTable strings = make_strings(100000);
    const QList<ImportEntry> imports = make_imports(20000);
    const QList<PyInstallerEntry> members = make_members(20000);

    QTableWidget item_table(0, 4);
    item_table.resize(1400, 900);
    item_table.show();
    app.processEvents();
    std::vector<double> reference;
    for (int run = 0; run < 3; ++run) reference.push_back(refill_item_table(item_table, strings));
    // Deletes the reference items and hides the table, keeping it out of the events processed
    // during later measurements.
    item_table.setRowCount(0);
    item_table.hide();
    const double reference_ms = median(reference);
    std::printf("reference: QTableWidget refill of 100,000 rows of 4 items  median %7.2f ms\n", reference_ms);

    for (bool paint : {false, true}) {
        const QString suffix = paint ? QStringLiteral(" + paint") : QString();

        StringsWidget strings_widget;
        strings_widget.resize(1400, 900);
        strings_widget.show();
        app.processEvents();
        std::vector<double> first;
        for (int run = 0; run < 11; ++run) {
            // Emptying the widget and draining its events first makes each sample a display from
            // empty, with no leftover work in it.
            strings_widget.display_strings({});
            app.processEvents();
            first.push_back(timed([&] { strings_widget.display_strings(strings); }, paint));
        }
        report(QStringLiteral("100,000 strings: first display") + suffix, first, 50);
        // The reference refill processes no events, so in the paint pass this ratio sets a painted
        // display against an unpainted refill.
        std::printf("%-56s ratio  %7.3f\n", "  first display / item-table refill", median(first) / reference_ms);

        std::vector<double> keystrokes;
        for (int round = 0; round < 15; ++round) {
            // Neighbouring texts differ, also from the last back to the first, so each setText is
            // a real change; QLineEdit does not signal an unchanged text. 15 rounds of 20 texts
            // give 300 samples.
            for (const QString& text : kSearchTexts)
                keystrokes.push_back(timed([&] { strings_widget.search_box->setText(text); }, paint));
        }
        report(QStringLiteral("100,000 strings: one change of the search text") + suffix, keystrokes, 30);
        std::printf("%-56s ratio  %7.3f\n", "  search change / item-table refill", median(keystrokes) / reference_ms);

        ImportsExportsWidget imports_widget;
        imports_widget.resize(1400, 900);
        imports_widget.show();
        imports_widget.display_imports(imports);
        app.processEvents();
        std::vector<double> import_keystrokes;
        for (int round = 0; round < 15; ++round) {
            for (const QString& text : kSearchTexts)
                import_keystrokes.push_back(timed([&] { imports_widget.imports_search->setText(text); }, paint));
        }
        report(QStringLiteral("20,000 imports: one change of the search text") + suffix, import_keystrokes, 10);

        PyInstallerWidget bundle_widget;
        bundle_widget.resize(1400, 900);
        bundle_widget.show();
        bundle_widget.entries = members;
        bundle_widget.display_entries();
        app.processEvents();
        std::vector<double> member_keystrokes;
        for (int round = 0; round < 15; ++round) {
            for (const QString& text : kSearchTexts)
                member_keystrokes.push_back(timed([&] { bundle_widget.search_box->setText(text); }, paint));
        }
        // Its cells are painted through the tab's style sheet, which costs more than the plain tables.
        report(QStringLiteral("20,000 bundle members: one change of the search text") + suffix, member_keystrokes,
               20);

        DisassemblyWidget listing(nullptr, true);
        listing.resize(1400, 900);
        listing.show();
        app.processEvents();
        AnalysedDocument analysed;
        analysed.filepath = code_path;
        std::vector<double> shown;
        for (int run = 0; run < 7; ++run) {
            // Puts the browser back into its analysing state before each sample, so that
            // show_analysis is timed from the same start on all seven runs.
            listing.browser->show_analysing(analysed);
            app.processEvents();
            shown.push_back(timed([&] { listing.browser->show_analysis(code_analysis, analysed); }, paint));
        }
        const QString functions_label = QStringLiteral("%1 functions").arg(code_analysis->functions().size());
        report(functions_label + QStringLiteral(": the analysis shown") + suffix, shown, 100);
        std::vector<double> function_keystrokes;
        for (int round = 0; round < 15; ++round) {
            for (const QString& text : kFunctionSearchTexts)
                function_keystrokes.push_back(
                    timed([&] { listing.browser->functions_filter->setText(text); }, paint));
        }
        report(functions_label + QStringLiteral(": one change of the filter text") + suffix, function_keystrokes,
               paint ? 30 : 5);
    }

    // The window while the analysis runs in the background after a load:
    // the longest the event loop went without turning.
    {
        LumenWindow window;
        window.show();
        // Selected before the load, so that the disassembly tab is the current one while the
        // analysis arrives.
        window.right_tabs->setCurrentIndex(LumenWindow::kDisassemblyTab);
        app.processEvents();
        window.load_pe_file(code_path);
        QElapsedTimer waited;
        waited.start();
        // Started after load_pe_file returns, which leaves the load call itself out of the longest
        // turn.
        QElapsedTimer gap;
        gap.start();
        double longest = 0;
        // Gives up after two minutes if no analysis appears; the result line is printed in that
        // case too.
        while (!window.disasm_widget->browser->analysis() && waited.elapsed() < 120000) {
            // The 5 ms limit stops further events from being taken but cannot interrupt a handler
            // already running. One that blocks for 80 ms therefore shows up as a turn of at least
            // 80 ms.
            app.processEvents(QEventLoop::AllEvents, 5);
            longest = std::max(longest, gap.nsecsElapsed() / 1e6);
            gap.restart();
        }
        std::printf("%-56s %7.2f ms  (budget  100 ms) %s, analysis shown after %lld ms\n",
                    "window during the code analysis: longest event-loop turn", longest,
                    longest <= 100 ? "ok" : "OVER", static_cast<long long>(waited.elapsed()));
    }
    return 0;
}
