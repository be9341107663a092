// Opens a file in the main window, selects its first code section (and jumps
// into its listing on the disassembly tab) and saves a
// screenshot of the whole screen for every tab, one PNG per tab named after
// the tab's index and title; prints "path<TAB>title" for each. Meant for a
// virtual X display as large as the window, so that the screen is the window.
//
// With --extras it also saves the viewer's hex page of that section, the
// viewer after "PE Header" was selected, the code browser showing the uses
// of the first import that has some and, for a file that wraps an archive,
// the wrapped files' tab with its members, and the first carved PE opened
// (extra-*.png, not listed).
//
//   lumen-screenshots [--size WxH] [--out DIR] [--extras] FILE
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QHash>
#include <QImageWriter>
#include <QLineEdit>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTextStream>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <climits>
#include <optional>

#include "app/code_analysis_run.h"
#include "app/lumen_window.h"
#include "views/code_browser.h"
#include "views/where_used.h"
#include "views/directories_widget.h"
#include "views/insights_widget.h"
#include "core/constants.h"
#include "core/format.h"
#include "views/disassembly_widget.h"
#include "views/hex_page.h"
#include "views/hex_view.h"
#include "views/resource_viewer.h"
#include "views/wrapped_files_widget.h"

namespace {

// Lets the window lay out and paint.
void settle(int milliseconds = 400) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The image in at most 256 colours: its most frequent ones, every other pixel
// mapped to the nearest of them. The theme's flat colours stay exact and the
// file shrinks to a fraction.
QImage quantized(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, qsizetype> counts;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) ++counts[line[x]];
    }
    QList<QPair<qsizetype, QRgb>> by_count;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) by_count.append({it.value(), it.key()});
    // Most frequent first, ties by colour, so that the same screen gives the same file.
    std::sort(by_count.begin(), by_count.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QList<QRgb> palette;
    QHash<QRgb, int> index;
    for (qsizetype i = 0; i < by_count.size() && i < 256; ++i) {
        index.insert(by_count[i].second, int(i));
        palette.append(by_count[i].second);
    }
    const auto nearest = [&](QRgb colour) {
        int best = 0;
        int best_distance = INT_MAX;
        for (int i = 0; i < palette.size(); ++i) {
            const int r = qRed(colour) - qRed(palette[i]);
            const int g = qGreen(colour) - qGreen(palette[i]);
            const int b = qBlue(colour) - qBlue(palette[i]);
            const int distance = r * r + g * g + b * b;
            if (distance < best_distance) {
                best_distance = distance;
                best = i;
            }
        }
        return best;
    };
    QImage out(image.size(), QImage::Format_Indexed8);
    out.setColorTable(palette);
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uchar* target = out.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            auto found = index.constFind(line[x]);
            if (found == index.constEnd()) found = index.insert(line[x], nearest(line[x]));
            target[x] = uchar(*found);
        }
    }
    return out;
}

// "Resources && Sections" -> "resources-sections".
QString slug(QString title) {
    title.replace(QStringLiteral("&&"), QStringLiteral("&"));
    return title.toLower()
        .replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"))
        .remove(QRegularExpression(QStringLiteral("^-|-$")));
}

// Selects the first section that the window disassembles on selection.
void select_code_section(lumen::LumenWindow& window) {
    QTreeWidgetItem* sections = nullptr;
    for (int i = 0; i < window.tree->topLevelItemCount(); ++i) {
        if (window.tree->topLevelItem(i)->text(0) == QLatin1String("Sections")) sections = window.tree->topLevelItem(i);
    }
    for (int i = 0; sections && i < sections->childCount(); ++i) {
        const auto section = sections->child(i)->data(0, Qt::UserRole).value<lumen::SectionEntry>();
        if (section.is_executable() && section.contains_code()) {
            window.tree->setCurrentItem(sections->child(i));
            return;
        }
    }
}

// Jumps a little way into the listing, so that it shows a highlighted line.
// The tree node of the first carved archive, if the file holds one.
QTreeWidgetItem* first_carved_archive(lumen::LumenWindow& window) {
    const auto& scan = window.wrapped_files_widget->scan();
    if (!scan) return nullptr;
    for (QTreeWidgetItemIterator it(window.tree); *it; ++it) {
        const QVariant record = (*it)->data(0, Qt::UserRole);
        if (record.metaType() != QMetaType::fromType<lumen::WrappedItemRef>()) continue;
        const auto ref = record.value<lumen::WrappedItemRef>();
        if (ref.kind == lumen::WrappedItemRef::Kind::carved && scan->carved.at(ref.index).is_archive()) return *it;
    }
    return nullptr;
}

void jump_into_listing(lumen::DisassemblyWidget& disassembly) {
    if (!disassembly.address_input || !disassembly.section) return;
    const uint64_t target = disassembly.section->virtual_address + 0x200;
    if (disassembly.full_disasm.first_at_or_after(target) < 0) return;
    disassembly.address_input->setText(lumen::hex_address(target));
    disassembly.jump_to_address();
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(lumen::APP_NAME);
    QApplication::setOrganizationName(lumen::ORG_NAME);

    QCommandLineParser parser;
    parser.addOption({QStringLiteral("size"), QStringLiteral("Window size."), QStringLiteral("WxH"),
                      QStringLiteral("1400x900")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("Output directory."), QStringLiteral("DIR"),
                      QStringLiteral("docs")});
    parser.addOption({QStringLiteral("extras"), QStringLiteral("Also the hex page and the PE Header view.")});
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The file to open."));
    parser.process(app);
    QTextStream err(stderr);
    const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
    if (parser.positionalArguments().size() != 1 || size.size() != 2) parser.showHelp(2);
    const QDir out(parser.value(QStringLiteral("out")));
    if (!QDir().mkpath(out.path())) {
        err << "cannot create " << out.path() << "\n";
        return 1;
    }

    lumen::LumenWindow window;
    window.setGeometry(0, 0, size[0].toInt(), size[1].toInt());
    window.show();
    settle();
    window.load_pe_file(parser.positionalArguments().first());
    if (!window.pe_parser) return 1;
    // Every Insights value is shown, not "(being computed)".
    while (window.insights_widget->pending()) settle(50);
    // What the file wraps is in the tree and on its tab.
    while (!window.wrapped_files_widget->scan()) settle(50);
    // The disassembly tab shows the code analysis, not "Analysing code…".
    while (window.code_analysis->running()) settle(50);
    select_code_section(window);

    const auto save = [&](const QString& path) {
        const QPixmap shot = window.screen()->grabWindow(0);
        QImageWriter writer(path);
        writer.setQuality(0);  // the smallest file
        if (writer.write(quantized(shot.toImage()))) return true;
        err << "cannot write " << path << ": " << writer.errorString() << "\n";
        return false;
    };

    for (int i = 0; i < window.right_tabs->count(); ++i) {
        window.right_tabs->setCurrentIndex(i);
        settle();
        if (window.right_tabs->currentWidget() == window.disasm_widget) {
            jump_into_listing(*window.disasm_widget);
            settle();
        }
        if (window.right_tabs->currentWidget() == window.directories_widget &&
            !window.directories_widget->tables().isEmpty()) {
            window.directories_widget->show_table(0);
            settle();
        }
        const QString path =
            out.filePath(QStringLiteral("tab-%1-%2.png").arg(i).arg(slug(window.right_tabs->tabText(i))));
        if (!save(path)) return 1;
        QString title = window.right_tabs->tabText(i);
        QTextStream(stdout) << path << '\t' << title.replace(QStringLiteral("&&"), QStringLiteral("&")) << "\n";
    }
    if (parser.isSet(QStringLiteral("extras"))) {
        lumen::ResourceViewer& viewer = *window.resource_viewer;
        window.right_tabs->setCurrentIndex(lumen::LumenWindow::kResourcesTab);
        viewer.tabs->setCurrentWidget(viewer.hex_page);
        viewer.hex_text->set_selection(0x48, 0x66);  // a selection, to show how it looks
        settle();
        if (!save(out.filePath(QStringLiteral("extra-hex-view.png")))) return 1;
        window.tree->setCurrentItem(window.tree->topLevelItem(0));  // "PE Header"
        viewer.tabs->setCurrentIndex(1);
        settle();
        if (!save(out.filePath(QStringLiteral("extra-pe-header.png")))) return 1;
        viewer.tabs->setCurrentIndex(0);
        if (lumen::CodeBrowser* browser = window.disasm_widget->browser; browser && browser->analysis()) {
            window.right_tabs->setCurrentIndex(lumen::LumenWindow::kDisassemblyTab);
            for (const lumen::ImportEntry& import : window.pe_parser->imports()) {
                if (!import.address) continue;
                const lumen::UsesTarget target{import.dll + QLatin1Char('!') + import.function,
                                               lumen::UsesTarget::Form::virtual_address, *import.address};
                const std::optional<uint32_t> slot = browser->rva_of(target);
                if (!slot || browser->analysis()->references_to(*slot).empty()) continue;
                browser->show_uses(target);
                break;
            }
            settle();
            if (!save(out.filePath(QStringLiteral("extra-code-browser.png")))) return 1;
        }
        if (QTreeWidgetItem* archive = first_carved_archive(window)) {
            window.tree->setCurrentItem(archive);
            settle();
            if (!save(out.filePath(QStringLiteral("extra-wrapped-files.png")))) return 1;
        }
        // The first carved PE, opened from the image: the window names it after its parent.
        std::optional<lumen::CarvedItem> carved_pe;
        if (const auto& scan = window.wrapped_files_widget->scan())
            for (const lumen::CarvedItem& item : scan->carved)
                if (!carved_pe && item.type == QLatin1String("PE")) carved_pe = item;
        if (carved_pe) {
            window.open_carved_file(*carved_pe);
            settle();
            window.right_tabs->setCurrentIndex(lumen::LumenWindow::kPEInfoTab);
            settle();
            if (!save(out.filePath(QStringLiteral("extra-carved-file.png")))) return 1;
        }
    }
    return 0;
}
