#include "app/lumen_window.h"

#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QSet>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <exception>
#include <map>
#include <string>
#include <utility>

#include "actions/tree_context_menu.h"
#include "app/certificate_nodes.h"
#include "app/code_analysis_run.h"
#include "code/import_calls.h"
#include "app/about_text.h"
#include "app/file_drop.h"
#include "app/resource_paths.h"
#include "app/section_nodes.h"
#include "app/structure_tree.h"
#include "app/theme.h"
#include "app/window_shortcuts.h"
#include "app/windows_shell.h"
#include "app/wrapped_nodes.h"
#include "core/shared_bytes.h"
#include "views/pyinstaller_widget.h"
#include "core/concurrency/background_work.h"
#include "analysis/fuzzy_digest_job.h"
#include "analysis/insights.h"
#include "app/evidence_navigation.h"
#include "app/indicator_data.h"
#include "views/indicators_view.h"
#include "ui/ui_services.h"
#include "views/advanced_analysis_widget.h"
#include "views/code_browser.h"
#include "views/cut_text_tooltip.h"
#include "views/disassembly_widget.h"
#include "views/dotnet_tree.h"
#include "views/dotnet_widget.h"
#include "views/imports_exports_widget.h"
#include "views/directories_widget.h"
#include "views/insights_widget.h"
#include "views/paint_now.h"
#include "views/pe_info_widget.h"
#include "views/resource_name_delegate.h"
#include "views/resource_viewer.h"
#include "views/result_source_label.h"
#include "views/strings_widget.h"
#include "views/wrapped_files_widget.h"
#include "views/where_used.h"
#include "views/yara_scanner_widget.h"
#include "wrappers/wrappers.h"

namespace lumen {
namespace {

// A resource identified by name strings keeps its specified labels ("ID 0",
// "Type 0"); the names show beside them and in the tooltip.
void show_resource_names(QTreeWidgetItem* item, const ResourceEntry& resource) {
    QStringList tip;
    if (resource.type_string) {
        item->setData(1, kBesideTextRole, *resource.type_string);
        tip << QStringLiteral("Type: ") + *resource.type_string;
    }
    if (resource.name_string) {
        item->setData(0, kBesideTextRole, *resource.name_string);
        tip << QStringLiteral("Name: ") + *resource.name_string;
    }
    if (!tip.isEmpty()) {
        item->setToolTip(0, tip.join(QLatin1Char('\n')));
        item->setToolTip(1, tip.join(QLatin1Char('\n')));
    }
}

// Tree groups are ordered by code point; keying on UCS-4 text gives exactly that.
using CodePointKey = std::u32string;

CodePointKey code_point_key(const QString& text) { return text.toStdU32String(); }

QTreeWidgetItem* add_top_node(QTreeWidget* tree, const QString& name, const QString& size = {}) {
    return new QTreeWidgetItem(tree, {name, QString(), size});
}

// The role under which a data directory's node holds the index of its table
// in the Directories tab (the specified nodes' records stay under UserRole).
constexpr int kDirectoryTableRole = Qt::UserRole + 1;

// Waits for a job that reads a document (running it here if it has not
// started); what it threw was said when its result was shown, or is of no
// one's interest now.
template <class T>
void wait_quietly(const Job<T>& job) {
    try {
        job.wait();
    } catch (const std::exception&) {
    }
}

}  // namespace

LumenWindow::LumenWindow(QWidget* parent, bool with_capstone)
    : QMainWindow(parent), capstone_available(with_capstone) {
    setup_ui();
    apply_dark_theme();
    setup_taskbar_icon();
}


void LumenWindow::setup_ui() {
    setWindowTitle(APP_NAME);
    setGeometry(100, 100, 1400, 900);
    set_window_icon();

    auto* central = new QWidget(this);
    auto* central_layout = new QVBoxLayout(central);
    setCentralWidget(central);

    create_toolbar();

    auto* splitter = new QSplitter(Qt::Horizontal, central);
    auto* left_pane = new QWidget(splitter);
    auto* left_layout = new QVBoxLayout(left_pane);
    left_layout->setContentsMargins(5, 5, 5, 5);
    auto* title = new QLabel(QStringLiteral("PE Structure"), left_pane);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12pt;"));
    left_layout->addWidget(title);

    tree = new StructureTree(left_pane);
    tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Size")});
    tree->setColumnWidth(0, 200);
    tree->setItemDelegate(new BesideTextDelegate(tree));
    // Type as wide as its texts while Size keeps room for its own (see
    // StructureTree), Size taking the rest, so that at the default width all
    // three columns fit without a horizontal scroll bar.
    tree->header()->setMinimumSectionSize(0);
    tree->setColumnWidth(2, 0);
    show_cut_text_as_tooltip(tree);
    connect(tree, &QTreeWidget::itemSelectionChanged, this,
            &LumenWindow::on_tree_selection_changed);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QTreeWidget::customContextMenuRequested, this,
            &LumenWindow::show_context_menu);
    tree->setStyleSheet(structure_tree_style_sheet());
    left_layout->addWidget(tree);
    splitter->addWidget(left_pane);

    right_tabs = new QTabWidget(splitter);
    resource_viewer = new ResourceViewer;
    // "&&" shows a literal ampersand; a single one would mark a mnemonic.
    right_tabs->insertTab(kResourcesTab, resource_viewer, QStringLiteral("Resources && Sections"));
    pe_info_widget = new PEInfoWidget;
    right_tabs->insertTab(kPEInfoTab, pe_info_widget, QStringLiteral("PE Info"));
    imports_exports_widget = new ImportsExportsWidget;
    right_tabs->insertTab(kImportsExportsTab, imports_exports_widget, QStringLiteral("Imports/Exports"));
    strings_widget = new StringsWidget;
    right_tabs->insertTab(kStringsTab, strings_widget, QStringLiteral("Strings"));
    disasm_widget = new DisassemblyWidget(nullptr, capstone_available);
    right_tabs->insertTab(kDisassemblyTab, disasm_widget, QStringLiteral("Disassembly"));
    pyinstaller_widget = new PyInstallerWidget;
    right_tabs->insertTab(kBundleTab, pyinstaller_widget, QStringLiteral("PyInstaller Bundle"));
    advanced_analysis_widget = new AdvancedAnalysisWidget;
    right_tabs->insertTab(kAdvancedAnalysisTab, advanced_analysis_widget, QStringLiteral("Advanced Analysis"));
    yara_widget = new YARAScannerWidget;
    right_tabs->insertTab(kYaraTab, yara_widget, QStringLiteral("YARA Scanner"));
    insights_widget = new InsightsWidget;
    right_tabs->insertTab(kInsightsTab, insights_widget, QStringLiteral("Insights"));
    directories_widget = new DirectoriesWidget;
    right_tabs->insertTab(kDirectoriesTab, directories_widget, QStringLiteral("Directories"));
    connect(insights_widget, &InsightsWidget::trust_shown, advanced_analysis_widget,
            &AdvancedAnalysisWidget::show_signature_details);
    dotnet_widget = new DotnetWidget(this);
    dotnet_widget->hide();
    wrapped_files_widget = new WrappedFilesWidget(this);
    wrapped_files_widget->hide();
    connect(wrapped_files_widget, &WrappedFilesWidget::open_carved_requested, this, &LumenWindow::open_carved_file);
    connect(insights_widget, &InsightsWidget::wrappers_requested, this, &LumenWindow::show_wrapped_files);
    wrapper_scan_timer_ = new QTimer(this);
    wrapper_scan_timer_->setInterval(50);
    connect(wrapper_scan_timer_, &QTimer::timeout, this, &LumenWindow::show_wrapper_scan);
    insights_widget->indicators_view->set_unavailable(window_indicator_table().error);
    connect(insights_widget->indicators_view, &IndicatorsView::evidence_requested, this,
            [this](const IndicatorEvidence& evidence) { show_evidence(*this, evidence); });
    Q_ASSERT(right_tabs->count() == kTabCount);

    code_analysis = new CodeAnalysisRun(this);
    if (disasm_widget->browser)
        connect(disasm_widget->browser, &CodeBrowser::analysis_changed, this, &LumenWindow::update_where_used);
    for (WhereUsedMenu* menu :
         {imports_exports_widget->imports_uses, imports_exports_widget->exports_uses, strings_widget->uses})
        connect(menu, &WhereUsedMenu::requested, this, &LumenWindow::show_uses);
    update_where_used();

    // Titles stay whole; a window too narrow for them all scrolls the tab bar.
    right_tabs->setElideMode(Qt::ElideNone);
    right_tabs->setUsesScrollButtons(true);
    for (int i = 0; i < right_tabs->count(); ++i) {
        right_tabs->setTabToolTip(i, right_tabs->tabText(i).replace(QStringLiteral("&&"),
                                                                    QStringLiteral("&")));
    }

    splitter->addWidget(right_tabs);
    splitter->setSizes({400, 1000});
    // A smaller window takes its width from the tabs, so the tree keeps its columns.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    central_layout->addWidget(splitter);

    setStatusBar(new QStatusBar(this));
    statusBar()->showMessage(QStringLiteral("Ready"));

    // A file dropped on the window opens as if chosen with Open.
    new FileDropTarget(this, [this](const QString& path) { load_pe_file(path); });
    install_window_shortcuts(*this);
}

void LumenWindow::set_window_icon() {
    for (const QString& path : resource_candidates(QStringLiteral("icon.ico"))) {
        if (!QFileInfo::exists(path)) continue;
        const QIcon icon(path);
        setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
        return;
    }
}

void LumenWindow::create_toolbar() {
    auto* toolbar = new QToolBar(this);
    toolbar->setMovable(false);
    toolbar->setIconSize(QSize(32, 32));
    addToolBar(Qt::TopToolBarArea, toolbar);
    toolbar->addAction(QStringLiteral("Open PE File"), this, &LumenWindow::open_file);
    toolbar->addSeparator();
    toolbar->addAction(QStringLiteral("Close"), this, &LumenWindow::close_file);
    toolbar->addSeparator();
    toolbar->addAction(QStringLiteral("About"), this, &LumenWindow::show_about);
}

void LumenWindow::setup_taskbar_icon() {
#ifdef Q_OS_WIN
    set_taskbar_identity();
#endif
}

void LumenWindow::apply_dark_theme() { setStyleSheet(dark_theme_style_sheet()); }

void LumenWindow::open_file() {
    const QString path = open_dialog.ask(this);
    if (!path.isEmpty()) load_pe_file(path);
}

namespace {

// The parts of `document` the code browser keeps beside its analysis.
AnalysedDocument analysed_document(const PEParser& document) {
    return {document.filepath(), document.image(), document.sections(),
            document.pe_info() ? document.pe_info()->architecture : QStringLiteral("x86"),
            document.pe_info() ? document.pe_info()->image_base : 0};
}

}  // namespace

LumenWindow::~LumenWindow() {
    // The wrapper scan and a code analysis still running read the document:
    // it goes after them.
    release_document(std::move(pe_parser));
}

void LumenWindow::load_pe_file(const QString& filepath) {
    load_document([&](const std::function<void(const PEContents&)>& while_digesting) {
        return std::make_unique<PEParser>(filepath, while_digesting);
    });
}

void LumenWindow::open_carved_file(const CarvedItem& item) {
    if (!pe_parser) return;
    const QByteArray& image = pe_parser->image();
    if (item.offset > uint64_t(image.size()) || item.size > uint64_t(image.size()) - item.offset) return;
    // A slice of the image: the bytes stay shared with the parent's records.
    const QByteArray bytes = shared_slice(image, item.offset, item.size);
    const QString parent = pe_parser->filepath();
    const QString name = carved_file_name(parent, item);
    load_document([&](const std::function<void(const PEContents&)>& while_digesting) {
        return std::make_unique<PEParser>(bytes, name, parent, while_digesting);
    });
}

void LumenWindow::load_document(
    const std::function<std::unique_ptr<PEParser>(const std::function<void(const PEContents&)>&)>& make) {
    statusBar()->showMessage(QStringLiteral("Loading PE file..."));
    QApplication::processEvents();
    bool views_replaced = false;
    try {
        // The closed document stays ours until the new one is built, so a
        // failed load leaves the previous file on screen. The views that need
        // no file digest are filled while the digests are being computed.
        // A code analysis of the previous file stops; it reads that document
        // until it has, so the document is freed only after it.
        code_analysis->stop();
        if (disasm_widget->browser) disasm_widget->browser->show_stopped();
        if (pe_parser) pe_parser->close();
        // ssdeep and TLSH, which the analyst looks for first, start as soon
        // as the contents are read: TLSH's checksum runs in order over the
        // whole image, and runs beside the file's digests rather than after.
        std::shared_ptr<const FuzzyDigestJob> fuzzy;
        auto document = make([&](const PEContents& parsed) {
            views_replaced = true;
            fuzzy = std::make_shared<const FuzzyDigestJob>(parsed.image());
            show_parsed(parsed);
        });
        std::unique_ptr<PEParser> replaced = std::exchange(pe_parser, std::move(document));
        release_document(std::move(replaced));
        // The other image-wide values start once the file's digests are done, so as not to slow them.
        const Insights insights = start_insights(*pe_parser, std::move(fuzzy));
        pe_info_widget->display_info(pe_parser->pe_info());
        const double entropy = pe_parser->pe_info() ? pe_parser->pe_info()->entropy : 0.0;
        if (pe_parser->from_memory())
            advanced_analysis_widget->analyze_image(pe_parser->pe(), pe_parser->filepath(), pe_parser->image(), entropy);
        else
            advanced_analysis_widget->analyze(pe_parser->pe(), pe_parser->filepath(), entropy);
        // Their wrappers lines follow once the scan is done.
        advanced_analysis_widget->show_wrappers(QString());
        insights_widget->show_wrappers(QString());
        start_wrapper_scan();
        insights_widget->display_insights(insights);
        if (const auto& table = window_indicator_table().table)
            insights_widget->indicators_view->display_indicators(compute_indicators(*pe_parser, *table));

        QString bundle_suffix;
        if (pyinstaller_widget->extractor && pyinstaller_widget->extractor->detect_pyinstaller()) {
            bundle_suffix = QStringLiteral(" | PyInstaller: %1 files")
                                .arg(pyinstaller_widget->entries.size());
        }
        const QString file_name = shown_file_name(*pe_parser);
        // One multi-argument arg() so a "%2" inside the file name stays literal.
        statusBar()->showMessage(QStringLiteral("Loaded: %1 - %2 strings, %3 imports%4")
                                     .arg(file_name, QString::number(pe_parser->strings().size()),
                                          QString::number(pe_parser->imports().size()),
                                          bundle_suffix));
        setWindowTitle(QStringLiteral("%1 - %2").arg(APP_NAME, file_name));
        start_code_analysis();
    } catch (const std::exception& error) {
        // Views already showing a document that failed after all show none.
        if (views_replaced) close_file();
        ui::critical(this, QStringLiteral("Error"), load_failure_message(error));
        statusBar()->showMessage(QStringLiteral("Ready"));
    }
}

QString LumenWindow::shown_file_name(const PEContents& document) const {
    const QString name = QFileInfo(document.filepath()).fileName();
    if (!document.from_memory()) return name;
    return QStringLiteral("%1 (carved from %2)").arg(name, QFileInfo(document.carved_from()).fileName());
}

void LumenWindow::release_document(std::unique_ptr<PEParser> document) {
    std::shared_ptr<Job<WrapperScan>> scan = std::move(wrapper_scan_);
    wrapper_scan_timer_->stop();
    // The code analysis of the document, asked to stop when the load began.
    std::shared_ptr<CodeAnalysisJob> analysis = code_analysis->take_reader();
    if (!document) return;
    // Unmapping its image and freeing its records takes milliseconds the
    // window need not wait for; views that still keep a record keep its bytes.
    // The jobs that read it are waited for there first.
    run_in_background(
        [document = std::shared_ptr<PEParser>(std::move(document)), scan, analysis]() mutable {
            if (scan) wait_quietly(*scan);
            if (analysis) wait_quietly(*analysis);
            scan.reset();
            analysis.reset();
            document.reset();
        });
}

void LumenWindow::start_wrapper_scan() {
    // On a file of hundreds of MB the scan takes a while: it runs beside the
    // window, which shows its result once it is in.
    const PEContents* document = pe_parser.get();
    wrapper_scan_ = std::make_shared<Job<WrapperScan>>(
        [document](const StopToken&) { return scan_wrappers(*document); }, JobPriority::background);
    wrapper_scan_timer_->start();
}

void LumenWindow::show_wrapper_scan() {
    if (!wrapper_scan_ || !wrapper_scan_->ready() || !pe_parser) return;
    wrapper_scan_timer_->stop();
    std::optional<WrapperScan> scan;
    try {
        scan = wrapper_scan_->result();
    } catch (const std::exception& error) {
        scan = WrapperScan{};
        scan->notes.append(QStringLiteral("the scan stopped: %1").arg(QString::fromLocal8Bit(error.what())));
    }
    wrapper_scan_.reset();
    const QString line = wrappers_line(*scan);
    advanced_analysis_widget->show_wrappers(line);
    insights_widget->show_wrappers(line);
    wrapped_files_widget->display_scan(scan, pe_parser->image(), pe_parser->filepath());
    const bool found = add_wrapped_nodes(tree, *scan) != nullptr;
    if (found) static_cast<StructureTree*>(tree)->fit_columns();
    const int shown = right_tabs->indexOf(wrapped_files_widget);
    if (found && shown < 0) {
        const int at = right_tabs->addTab(wrapped_files_widget, QStringLiteral("Wrapped Files"));
        right_tabs->setTabToolTip(at, QStringLiteral("Wrapped Files"));
    } else if (!found && shown >= 0) {
        right_tabs->removeTab(shown);
        wrapped_files_widget->hide();
    }
}

void LumenWindow::show_wrapped_files() {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        if (item->data(0, Qt::UserRole).metaType() == QMetaType::fromType<WrappedItemRef>()) {
            tree->setCurrentItem(item);
            return;
        }
    }
}

void LumenWindow::show_parsed(const PEContents& document) {
    show_no_wrappers();
    populate_tree(document);
    imports_exports_widget->display_imports(document.imports(), document.data_directories().delay_imports);
    imports_exports_widget->display_exports(document.exports());
    strings_widget->display_strings(document.strings());
    show_dotnet(&document);
    if (document.from_memory()) {
        pyinstaller_widget->analyze_image(document.filepath(), document.image());
        yara_widget->set_image(document.filepath(), document.image());
    } else {
        pyinstaller_widget->analyze_file(document.filepath());
        yara_widget->set_file(document.filepath());
    }
    tell_current_file(right_tabs, document.filepath());
    // Painted now, while the digests are still being computed, so that once
    // they are in only the tabs that show them are left to paint. Those still
    // show the previous document and wait.
    paint_now(tree);
    QWidget* tab = right_tabs->currentWidget();
    if (tab != pe_info_widget && tab != advanced_analysis_widget && tab != insights_widget) paint_now(tab);
}

void LumenWindow::show_dotnet(const PEContents* document) {
    const bool managed = document && document->dotnet()->managed() && document->dotnet()->metadata().present;
    dotnet_widget->display_metadata(managed ? document->dotnet() : nullptr);
    const int shown = right_tabs->indexOf(dotnet_widget);
    if (managed && shown < 0) {
        right_tabs->insertTab(kDotNetTab, dotnet_widget, QStringLiteral(".NET"));
        right_tabs->setTabToolTip(kDotNetTab, QStringLiteral(".NET"));
    } else if (!managed && shown >= 0) {
        right_tabs->removeTab(shown);
        dotnet_widget->hide();
    }
}

void LumenWindow::populate_tree() {
    if (pe_parser) {
        populate_tree(*pe_parser);
    } else {
        tree->clear();
        directories_widget->set_tables({});
    }
}

void LumenWindow::populate_tree(const PEContents& document) {
    tree->clear();

    add_top_node(tree, QStringLiteral("PE Header"));

    add_sections_node(tree, document);

    QTreeWidgetItem* resources_node = add_top_node(tree, QStringLiteral("Resources"));
    std::map<CodePointKey, QList<const ResourceEntry*>> groups;
    for (const ResourceEntry& resource : document.resources()) {
        groups[code_point_key(resource.type_name())].append(&resource);
    }
    for (const auto& [key, members] : groups) {
        const QString type_name = members.first()->type_name();
        auto* group = new QTreeWidgetItem(
            resources_node,
            {type_name, QString(), QStringLiteral("%1 items").arg(members.size())});
        QStringList type_strings;  // of the types named by strings, which share "Type 0"
        QSet<QString> seen;
        for (const ResourceEntry* resource : members) {
            auto* item = new QTreeWidgetItem(
                group, {QStringLiteral("ID %1").arg(resource->resource_id), type_name,
                        QStringLiteral("%1 bytes").arg(resource->size)});
            item->setData(0, Qt::UserRole, QVariant::fromValue(*resource));
            show_resource_names(item, *resource);
            if (resource->type_string && !seen.contains(*resource->type_string)) {
                seen.insert(*resource->type_string);
                type_strings << *resource->type_string;
            }
        }
        // A tooltip of the group's type names, the first few dozen of them.
        constexpr qsizetype kListed = 40;
        if (type_strings.size() > kListed)
            type_strings = type_strings.mid(0, kListed) << QStringLiteral("(%1 more)").arg(type_strings.size() - kListed);
        if (!type_strings.isEmpty()) group->setToolTip(0, type_strings.join(QLatin1Char('\n')));
    }
    resources_node->setExpanded(true);

    if (!document.imports().isEmpty()) {
        QTreeWidgetItem* imports_node =
            add_top_node(tree, QStringLiteral("Imports"),
                         QStringLiteral("%1 functions").arg(document.imports().size()));
        std::map<CodePointKey, std::pair<QString, qsizetype>> dlls;
        for (const ImportEntry& import : document.imports()) {
            auto& [name, count] = dlls[code_point_key(import.dll)];
            name = import.dll;
            ++count;
        }
        for (const auto& [key, dll] : dlls) {
            new QTreeWidgetItem(imports_node, {dll.first, QStringLiteral("DLL"),
                                               QStringLiteral("%1 functions").arg(dll.second)});
        }
    }

    if (!document.exports().isEmpty()) {
        add_top_node(tree, QStringLiteral("Exports"),
                     QStringLiteral("%1 functions").arg(document.exports().size()));
    }

    // The other data directories the image has, each a node of its own
    // whose table the Directories tab shows.
    directories_widget->set_tables(directory_tables(document));
    const QList<DirectoryTable>& tables = directories_widget->tables();
    for (int i = 0; i < tables.size(); ++i) {
        QTreeWidgetItem* node = add_top_node(tree, tables.at(i).name, tables.at(i).size_text);
        node->setData(0, kDirectoryTableRole, i);
    }
    add_certificate_nodes(tree, document);
    if (document.dotnet()->managed()) add_dotnet_node(tree, document.dotnet()->metadata());
    if (const auto& scan = wrapped_files_widget->scan()) add_wrapped_nodes(tree, *scan);
    static_cast<StructureTree*>(tree)->fit_columns();
}

void LumenWindow::on_tree_selection_changed() {
    const QList<QTreeWidgetItem*> selected = tree->selectedItems();
    if (selected.isEmpty()) {
        resource_viewer->display_resource(std::nullopt);
        return;
    }
    const QVariant record = selected.first()->data(0, Qt::UserRole);
    if (record.metaType() == QMetaType::fromType<ResourceEntry>()) {
        resource_viewer->display_resource(record.value<ResourceEntry>());
        right_tabs->setCurrentIndex(kResourcesTab);
    } else if (record.metaType() == QMetaType::fromType<SectionEntry>()) {
        const SectionEntry section = record.value<SectionEntry>();
        resource_viewer->display_section(section);
        right_tabs->setCurrentIndex(kResourcesTab);
        if (section.is_executable() && capstone_available && section.contains_code()) {
            disasm_widget->disassemble_section(section, architecture());
        }
    } else if (record.metaType() == QMetaType::fromType<WrappedItemRef>()) {
        resource_viewer->display_resource(std::nullopt);
        wrapped_files_widget->show_item(record.value<WrappedItemRef>());
        right_tabs->setCurrentWidget(wrapped_files_widget);
    } else if (record.metaType() == QMetaType::fromType<DotnetPageRef>()) {
        resource_viewer->display_resource(std::nullopt);
        dotnet_widget->show_page(record.value<DotnetPageRef>().page);
        right_tabs->setCurrentIndex(kDotNetTab);
    } else {
        resource_viewer->display_resource(std::nullopt);
        const QVariant table = selected.first()->data(0, kDirectoryTableRole);
        if (table.isValid()) {
            directories_widget->show_table(table.toInt());
            right_tabs->setCurrentIndex(kDirectoriesTab);
        } else if (selected.first() == tree->topLevelItem(0) && pe_parser) {
            // "PE Header" shows the header fields and bytes in the viewer.
            resource_viewer->display_headers(pe_parser->image());
            right_tabs->setCurrentIndex(kResourcesTab);
        }
    }
}

void LumenWindow::close_file() {
    std::unique_ptr<PEParser> closed = std::move(pe_parser);
    if (closed) closed->close();
    tree->clear();
    directories_widget->set_tables({});
    resource_viewer->display_resource(std::nullopt);
    resource_viewer->display_section(std::nullopt);
    pe_info_widget->display_info(std::nullopt);
    imports_exports_widget->display_imports({});
    imports_exports_widget->display_exports({});
    strings_widget->display_strings({});
    insights_widget->display_insights(std::nullopt);
    tell_current_file(right_tabs, QString());
    show_dotnet(nullptr);
    insights_widget->indicators_view->display_indicators(std::nullopt);
    show_no_wrappers();
    advanced_analysis_widget->show_wrappers(QString());
    insights_widget->show_wrappers(QString());
    setWindowTitle(APP_NAME);
    statusBar()->showMessage(QStringLiteral("Ready"));
    if (disasm_widget->browser) disasm_widget->browser->show_stopped();
    release_document(std::move(closed));
}

void LumenWindow::start_code_analysis() {
    CodeBrowser* browser = disasm_widget->browser;
    if (!browser || !pe_parser) return;
    const AnalysedDocument document = analysed_document(*pe_parser);
    browser->show_analysing(document);
    code_analysis->start(*pe_parser);
    // The result is of the document that was being analysed, which the
    // browser was told of.
    code_analysis->disconnect(this);
    connect(code_analysis, &CodeAnalysisRun::finished, this,
            [this, browser, document](const std::shared_ptr<const code::CodeAnalysis>& analysis) {
                browser->show_analysis(analysis, document);
                // The functions that call an import are evidence beside the import itself.
                const auto& table = window_indicator_table().table;
                if (analysis && pe_parser && table)
                    insights_widget->indicators_view->display_indicators(
                        compute_indicators(*pe_parser, *table, code::api_callers(*pe_parser, *analysis)));
            });
    connect(code_analysis, &CodeAnalysisRun::failed, this, [browser](const QString& reason) {
        browser->show_stopped();
        browser->state_label->setText(reason);
    });
}

void LumenWindow::update_where_used() {
    const QString reason = !disasm_widget->browser
                               ? QStringLiteral("Disassembly is not available in this build.")
                               : disasm_widget->browser->uses_unavailable_reason();
    for (WhereUsedMenu* menu :
         {imports_exports_widget->imports_uses, imports_exports_widget->exports_uses, strings_widget->uses})
        menu->set_unavailable(reason);
}

void LumenWindow::show_uses(const UsesTarget& target) {
    if (!disasm_widget->browser) return;
    right_tabs->setCurrentIndex(kDisassemblyTab);
    disasm_widget->browser->show_uses(target);
}

void LumenWindow::show_about() {
    ui::services().message(ui::MessageKind::About, this, QStringLiteral("About %1").arg(APP_NAME),
                           about_html(about_feature_lines(capstone_available, HAS_WIN32)));
}

void LumenWindow::show_context_menu(const QPoint& position) {
    if (QTreeWidgetItem* item = tree->itemAt(position);
        item && item->data(0, Qt::UserRole).metaType() == QMetaType::fromType<WrappedItemRef>()) {
        show_wrapped_context_menu(item->data(0, Qt::UserRole).value<WrappedItemRef>(), position);
        return;
    }
    show_tree_context_menu(this, tree, position, resource_viewer,
                           [this](const SectionEntry& section) { disassemble_section(section); });
}

void LumenWindow::show_wrapped_context_menu(const WrappedItemRef& ref, const QPoint& position) {
    wrapped_files_widget->show_item(ref);
    const CarvedItem* carved = wrapped_files_widget->current_carved();
    if (!carved) return;
    QMenu menu;  // without a parent, drawn like the tree's other context menus
    QAction* open = carved->type == QLatin1String("PE") ? menu.addAction(QStringLiteral("Open carved file")) : nullptr;
    QAction* save = menu.addAction(QStringLiteral("Save carved file..."));
    QAction* chosen = ui::services().exec_menu(menu, tree->viewport()->mapToGlobal(position));
    if (!chosen) return;
    if (chosen == open) open_carved_file(*carved);
    else if (chosen == save) wrapped_files_widget->save_carved();
}

void LumenWindow::show_no_wrappers() {
    wrapped_files_widget->display_scan(std::nullopt, {}, {});
    if (const int shown = right_tabs->indexOf(wrapped_files_widget); shown >= 0) {
        right_tabs->removeTab(shown);
        wrapped_files_widget->hide();
    }
}

void LumenWindow::disassemble_section(const SectionEntry& section) {
    disasm_widget->disassemble_section(section, architecture());
    right_tabs->setCurrentIndex(kDisassemblyTab);
}

QString LumenWindow::architecture() const {
    if (pe_parser && pe_parser->pe_info()) return pe_parser->pe_info()->architecture;
    return QStringLiteral("x86");
}

void LumenWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
#ifdef Q_OS_WIN
    set_window_icon_from_executable(*this);
#endif
}

}  // namespace lumen
