// Opens a file in the main window, selects its first code section and saves a
// screenshot of the whole screen for every tab, one PNG per tab named after
// the tab's index and title. Meant for a virtual X display as large as the
// window, so that the screen is the window.
//
//   lumen-screenshots [--size WxH] [--out DIR] FILE
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QImageWriter>
#include <QLineEdit>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTextStream>
#include <QTimer>
#include <QTreeWidget>

#include "app/lumen_window.h"
#include "model/constants.h"
#include "model/format.h"
#include "views/disassembly_widget.h"

namespace {

// Lets the window lay out and paint.
void settle(int milliseconds = 400) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// "Resources && Sections" -> "resources-sections".
QString slug(QString title) {
    title.replace(QStringLiteral("&&"), QStringLiteral("&"));
    return title.toLower()
        .replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"))
        .remove(QRegularExpression(QStringLiteral("^-|-$")));
}

// Selects the first section that the window disassembles on selection and
// jumps a little way into it, so that the listing shows a highlighted line.
void select_code_section(lumen::LumenWindow& window) {
    QTreeWidgetItem* sections = nullptr;
    for (int i = 0; i < window.tree->topLevelItemCount(); ++i) {
        if (window.tree->topLevelItem(i)->text(0) == QLatin1String("Sections")) sections = window.tree->topLevelItem(i);
    }
    if (!sections) return;
    for (int i = 0; i < sections->childCount(); ++i) {
        const auto section = sections->child(i)->data(0, Qt::UserRole).value<lumen::SectionEntry>();
        if (!section.is_executable() || !section.contains_code()) continue;
        window.tree->setCurrentItem(sections->child(i));
        lumen::DisassemblyWidget* disassembly = window.disasm_widget;
        const uint64_t target = section.virtual_address + 0x200;
        if (disassembly->address_input && disassembly->full_disasm.first_at_or_after(target) >= 0) {
            disassembly->address_input->setText(lumen::hex_address(target));
            disassembly->jump_to_address();
        }
        return;
    }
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
    select_code_section(window);

    for (int i = 0; i < window.right_tabs->count(); ++i) {
        window.right_tabs->setCurrentIndex(i);
        settle();
        const QPixmap shot = window.screen()->grabWindow(0);
        const QString path =
            out.filePath(QStringLiteral("tab-%1-%2.png").arg(i).arg(slug(window.right_tabs->tabText(i))));
        QImageWriter writer(path);
        writer.setQuality(0);  // the smallest file
        if (!writer.write(shot.toImage().convertToFormat(QImage::Format_RGB888))) {
            err << "cannot write " << path << ": " << writer.errorString() << "\n";
            return 1;
        }
        QTextStream(stdout) << path << "\n";
    }
    return 0;
}
