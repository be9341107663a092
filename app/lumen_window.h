// The main window: toolbar, structure tree, the tabs and the status bar.
// It owns the document (the current PEParser) from a successful load until
// Close or the next load.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

#include "app/open_dialog.h"
#include "core/concurrency/job.h"
#include "core/constants.h"
#include "model/pe_parser.h"
#include "wrappers/wrappers.h"

class QTreeWidget;
class QTabWidget;
class QTimer;

namespace lumen {

class ResourceViewer;
class PEInfoWidget;
class ImportsExportsWidget;
class StringsWidget;
class DisassemblyWidget;
class PyInstallerWidget;
class AdvancedAnalysisWidget;
class CodeAnalysisRun;
struct UsesTarget;
class YARAScannerWidget;
class InsightsWidget;
class DirectoriesWidget;
class DotnetWidget;
class WrappedFilesWidget;
struct WrappedItemRef;

class LumenWindow : public QMainWindow {
    Q_OBJECT
public:
    // The tabs of right_tabs, in their order.
    enum Tab : int {
        kResourcesTab,
        kPEInfoTab,
        kImportsExportsTab,
        kStringsTab,
        kDisassemblyTab,
        kBundleTab,
        kAdvancedAnalysisTab,
        kYaraTab,
        kInsightsTab,
        kDirectoriesTab,
        kTabCount,
        // After the others while the loaded file is a .NET assembly, and only then.
        kDotNetTab = kTabCount
    };

    // `capstone_available` decides the disassembly tab's form, the automatic
    // disassembly of code sections and the About box's disassembly line.
    explicit LumenWindow(QWidget* parent = nullptr, bool capstone_available = HAS_CAPSTONE);
    ~LumenWindow() override;

    void setup_ui();
    void create_toolbar();
    void setup_taskbar_icon();
    void apply_dark_theme();

    void open_file();
    void load_pe_file(const QString& filepath);
    // Loads the carved PE `item` of the document on display from its image,
    // writing nothing anywhere; the new document is named after its parent.
    void open_carved_file(const CarvedItem& item);
    // Selects the tree's wrapped files node, if there is one.
    void show_wrapped_files();
    void populate_tree();
    void on_tree_selection_changed();
    void close_file();
    void show_about();
    void show_context_menu(const QPoint& position);
    void disassemble_section(const SectionEntry& section);

    std::unique_ptr<PEParser> pe_parser;
    QTreeWidget* tree = nullptr;
    QTabWidget* right_tabs = nullptr;
    ResourceViewer* resource_viewer = nullptr;
    PEInfoWidget* pe_info_widget = nullptr;
    ImportsExportsWidget* imports_exports_widget = nullptr;
    StringsWidget* strings_widget = nullptr;
    DisassemblyWidget* disasm_widget = nullptr;
    PyInstallerWidget* pyinstaller_widget = nullptr;
    AdvancedAnalysisWidget* advanced_analysis_widget = nullptr;
    YARAScannerWidget* yara_widget = nullptr;
    InsightsWidget* insights_widget = nullptr;
    DirectoriesWidget* directories_widget = nullptr;
    // The ".NET" tab, in right_tabs only while a managed file is loaded.
    DotnetWidget* dotnet_widget = nullptr;
    // The wrapped files' tab, last in right_tabs while the file wraps or
    // holds something, and only then.
    WrappedFilesWidget* wrapped_files_widget = nullptr;
    // The code analysis of the document, made in the background after the
    // load, that the disassembly tab browses.
    CodeAnalysisRun* code_analysis = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Loads the document `make` builds, showing it as load_pe_file does.
    void load_document(const std::function<std::unique_ptr<PEParser>(
                           const std::function<void(const PEContents&)>& while_digesting)>& make);
    // Starts scanning the document for what it wraps; the views show the
    // result once the job has it (show_wrapper_scan).
    void start_wrapper_scan();
    void show_wrapper_scan();
    // No scan shown: the wrapped files' tab cleared and gone.
    void show_no_wrappers();
    // The menu of a wrapped files node: open or save a carved file.
    void show_wrapped_context_menu(const WrappedItemRef& item, const QPoint& position);
    // Lets the document go, after the scan that reads it (if any) is done.
    void release_document(std::unique_ptr<PEParser> document);
    // The tree for `document`.
    void populate_tree(const PEContents& document);
    // The views that need no file digest: tree, imports, exports, strings and
    // the path-based tabs; paints the tree and the current tab if it is one of them.
    void show_parsed(const PEContents& document);
    void set_window_icon();
    // Shows the ".NET" tab for `document`'s metadata, or takes it away.
    void show_dotnet(const PEContents* document);
    // The document summary's architecture, or "x86" without one.
    QString architecture() const;
    // Analyses the code of the document just loaded, in the background.
    void start_code_analysis();
    // "Where is this used?" in the list tabs, while the analysis allows it.
    void update_where_used();
    // The instructions referring to `target`, in the disassembly tab.
    void show_uses(const UsesTarget& target);

    // The file name as titles show it: a carved document's says what it was carved from.
    QString shown_file_name(const PEContents& document) const;

    const bool capstone_available;
    // The scan of pe_parser while it runs; it reads the document, which is
    // let go only once the scan is done.
    std::shared_ptr<Job<WrapperScan>> wrapper_scan_;
    QTimer* wrapper_scan_timer_ = nullptr;
    // The open dialog's folder and filter, kept from one open to the next.
    OpenDialogMemory open_dialog;
};

}  // namespace lumen
