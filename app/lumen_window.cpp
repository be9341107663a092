#include "app/lumen_window.h"

#include <QHBoxLayout>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>

#include "actions/tree_context_menu.h"
#include "app/theme.h"
#include "bundle/pyinstaller_widget.h"
#include "model/constants.h"
#include "views/advanced_analysis_widget.h"
#include "views/disassembly_widget.h"
#include "views/imports_exports_widget.h"
#include "views/pe_info_widget.h"
#include "views/resource_viewer.h"
#include "views/strings_widget.h"
#include "views/yara_scanner_widget.h"

namespace lumen {

LumenWindow::LumenWindow(QWidget* parent) : QMainWindow(parent) {
    setup_ui();
    apply_dark_theme();
    setup_taskbar_icon();
}

LumenWindow::~LumenWindow() = default;

void LumenWindow::setup_ui() {
    setWindowTitle(APP_NAME);
    setGeometry(100, 100, 1400, 900);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    tree = new QTreeWidget(splitter);
    right_tabs = new QTabWidget(splitter);
    resource_viewer = new ResourceViewer;
    pe_info_widget = new PEInfoWidget;
    imports_exports_widget = new ImportsExportsWidget;
    strings_widget = new StringsWidget;
    disasm_widget = new DisassemblyWidget;
    pyinstaller_widget = new PyInstallerWidget;
    advanced_analysis_widget = new AdvancedAnalysisWidget;
    yara_widget = new YARAScannerWidget;
    right_tabs->addTab(resource_viewer, QStringLiteral("Resources & Sections"));
    right_tabs->addTab(pe_info_widget, QStringLiteral("PE Info"));
    right_tabs->addTab(imports_exports_widget, QStringLiteral("Imports/Exports"));
    right_tabs->addTab(strings_widget, QStringLiteral("Strings"));
    right_tabs->addTab(disasm_widget, QStringLiteral("Disassembly"));
    right_tabs->addTab(pyinstaller_widget, QStringLiteral("PyInstaller Bundle"));
    right_tabs->addTab(advanced_analysis_widget, QStringLiteral("Advanced Analysis"));
    right_tabs->addTab(yara_widget, QStringLiteral("YARA Scanner"));
    setCentralWidget(splitter);
    setStatusBar(new QStatusBar);
    statusBar()->showMessage(QStringLiteral("Ready"));
}

void LumenWindow::create_toolbar() {}
void LumenWindow::setup_taskbar_icon() {}
void LumenWindow::apply_dark_theme() { setStyleSheet(dark_theme_style_sheet()); }
void LumenWindow::open_file() {}
void LumenWindow::load_pe_file(const QString&) {}
void LumenWindow::populate_tree() {}
void LumenWindow::on_tree_selection_changed() {}
void LumenWindow::close_file() {}
void LumenWindow::show_about() {}

void LumenWindow::show_context_menu(const QPoint& position) {
    show_tree_context_menu(this, tree, position, resource_viewer,
                           [this](const SectionEntry& section) { disassemble_section(section); });
}

void LumenWindow::disassemble_section(const SectionEntry&) {}

void LumenWindow::showEvent(QShowEvent* event) { QMainWindow::showEvent(event); }

}  // namespace lumen
