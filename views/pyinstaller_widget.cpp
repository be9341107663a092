/*
 * Lists the members of a bundle and writes them out to a directory. Both ways of opening a file
 * create a new reader and pass it to analyze(), which replaces the extractor, refills `entries`
 * and tells the list page how many records there are. The table columns read `entries` by index
 * whenever a cell is needed, so a change to that list has to be followed by an update of the page.
 * Extraction works on the reader and entries that the last analysis left behind, and records its
 * status text so that the next analysis can tell whether that text is still on show.
 */
#include "views/pyinstaller_widget.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

#include "core/diagnostic.h"
#include "bundle/extract_all.h"
#include "bundle/member_name.h"
#include "bundle/extraction_directory.h"
#include "bundle/member_type.h"
#include "ui/ui_services.h"
#include "core/format.h"
#include "views/list_page.h"
#include "views/result_source_label.h"
#include "views/flow_layout.h"

namespace lumen {
namespace {

const QString kGreenStyle =
    QStringLiteral("background-color: #1a3a1a; color: #00ff00; padding: 10px; border: 1px solid #00ff00;");
const QString kAmberStyle =
    QStringLiteral("background-color: #3a3a1a; color: #ffaa00; padding: 10px; border: 1px solid #ffaa00;");
const QString kOrangeStyle =
    QStringLiteral("background-color: #3a1a1a; color: #ff6600; padding: 10px; border: 1px solid #ff6600;");

const QString kTableStyle = QStringLiteral(
    "QTableView { background-color: #0a0a0a; color: #00ff00; gridline-color: #00ff00; }"
    "QTableView::item { color: #00ff00; background-color: #0a0a0a; }"
    "QTableView::item:selected { background-color: #003300; color: #00ff00; }"
    "QHeaderView::section { background-color: #dddddd; color: #000000; font-weight: bold; "
    "border: 1px solid #00ff00; padding: 4px; }");

// A negative size, or a zero that the TOC did not state, reads as "Unknown". Deciding this first
// also keeps the cast to unsigned from turning a negative size into a huge number.
QString size_text(const PyInstallerEntry& entry) {
    // A member the TOC stores with no bytes has a size: 0.
    const bool known = entry.size > 0 || (entry.sized_by_toc && entry.size == 0);
    return known ? with_thousands(uint64_t(entry.size)) + QStringLiteral(" bytes") : QStringLiteral("Unknown");
}

// The stored size is added only when it is above zero, so a member without one shows a bare "Yes"
// or "No".
QString compressed_text(const PyInstallerEntry& entry) {
    QString text = entry.is_compressed ? QStringLiteral("Yes") : QStringLiteral("No");
    if (entry.compressed_size > 0) text += QStringLiteral(" (%1)").arg(with_thousands(uint64_t(entry.compressed_size)));
    return text;
}

// A member of an archive that claims to start before the file has a negative
// position; it keeps its sign rather than wrapping round.
QString position_text(qint64 position) {
    if (position >= 0) return hex_address(uint64_t(position));
    // The sign goes after the prefix and the digits are padded to at least seven: -4096 becomes
    // "0x-0001000". Longer numbers keep all their digits.
    return QStringLiteral("0x-") + QString::number(-position, 16).toUpper().rightJustified(7, QLatin1Char('0'));
}


}  // namespace

PyInstallerWidget::PyInstallerWidget(QWidget* parent) : QWidget(parent) { setup_ui(); }

// The order matters in two places: info_label must exist before show_banner() writes to it, and
// page_ must exist before its table and status label are placed in this layout.
void PyInstallerWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);

    info_label = new QLabel;
    info_label->setWordWrap(true);
    show_banner(kGreenStyle, QStringLiteral("No PyInstaller bundle detected"));
    layout->addWidget(info_label);

    auto* search_row = new QHBoxLayout;
    search_row->addWidget(new QLabel(QStringLiteral("Search:")));
    search_box = new QLineEdit;
    search_row->addWidget(search_box);
    layout->addLayout(search_row);

    QList<RecordColumn> columns(kColumnCount);
    // The column holds a reference to `entries`, not a copy, so refilling the member is enough to
    // change what the cells read. The final `true` makes the name the one column that the search
    // looks in.
    columns[kName] =
        field_column(QStringLiteral("Name"), entries, &PyInstallerEntry::name, ColumnWidth::fixed(300), true);
    columns[kName].value = [this](qsizetype i) { return QVariant::fromValue(entries.at(i)); };
    columns[kType] = {QStringLiteral("Type"),
                      [this](qsizetype i, qsizetype) { return member_type_name(entries.at(i).typecode); },
                      ColumnWidth::fixed(80)};
    columns[kSize] = {QStringLiteral("Size"), [this](qsizetype i, qsizetype) { return size_text(entries.at(i)); },
                      ColumnWidth::fixed(100)};
    columns[kCompressed] = {QStringLiteral("Compressed"),
                            [this](qsizetype i, qsizetype) { return compressed_text(entries.at(i)); },
                            ColumnWidth::fixed(100)};
    columns[kPosition] = {QStringLiteral("Position"),
                          [this](qsizetype i, qsizetype) { return position_text(entries.at(i).position); }};
    ListLook look;
    look.single_row_selection = true;
    look.fixed_row_height = false;
    look.cut_text_tooltips = false;
    look.status = QStringLiteral("Displaying %1 of %2 files");
    page_ = new ListPage(columns, look, this);
    files_table = page_->table();
    files_table->setStyleSheet(kTableStyle);
    layout->addWidget(files_table);

    auto* button_row = new FlowLayout;  // wraps rather than clipping the button
    auto* extract_button = new QPushButton(QStringLiteral("Extract All..."));
    extract_button->setStyleSheet(QStringLiteral("font-weight: bold; padding: 8px;"));
    button_row->addWidget(extract_button);
    button_row->addStretch();
    layout->addLayout(button_row);

    status_label = page_->status_label();
    layout->addWidget(status_label);
    extraction_source = new ResultSourceLabel(QStringLiteral("Last extraction from"), this);
    layout->addWidget(extraction_source);

    connect(search_box, &QLineEdit::textChanged, this, &PyInstallerWidget::filter_entries);
    connect(extract_button, &QPushButton::clicked, this, &PyInstallerWidget::extract_all);
}

void PyInstallerWidget::show_banner(const QString& style, const QString& text) {
    info_label->setStyleSheet(style);
    info_label->setText(text);
}

// Call this after setting the status text, because it remembers what the label holds at that
// moment. analyze() compares against that copy later.
void PyInstallerWidget::note_extraction(const QString& path) {
    extraction_line_ = status_label->text();
    extraction_source->set_source(path);
}

void PyInstallerWidget::analyze_file(const QString& filepath) {
    analyze(std::make_unique<PyInstallerExtractor>(filepath));
}

void PyInstallerWidget::analyze_image(const QString& name, const QByteArray& image) {
    analyze(std::make_unique<PyInstallerExtractor>(name, image));
}

// Ends in one of three states: no bundle, a bundle with no entries to list, or a filled list. The
// new reader is kept in all three, so an empty `entries` is what stops extract_all() in the first
// two.
void PyInstallerWidget::analyze(std::unique_ptr<PyInstallerExtractor> reader) {
    // The source line stays only while the status still shows the extraction.
    struct KeepSourceWithLine {
        PyInstallerWidget* widget;
        // A destructor makes the check because the function returns from several places. It runs
        // after the page has been updated, when the status label has its final text for this
        // analysis.
        ~KeepSourceWithLine() {
            if (widget->status_label->text() != widget->extraction_line_) widget->extraction_source->clear_source();
        }
    } keep_source{this};
    extractor = std::move(reader);
    if (!extractor->detect_pyinstaller()) {
        show_banner(kOrangeStyle, QStringLiteral("✗ No PyInstaller bundle detected in this file"));
        // extract_entries() is not reached on this path, so the old members must be dropped here.
        // Otherwise extract_all() would pair them with the reader of a different file.
        entries.clear();
        page_->clear();
        return;
    }
    entries = extractor->extract_entries();
    // Detection succeeded but gave nothing to list, so the banner still reports a bundle while the
    // table is emptied.
    if (entries.isEmpty()) {
        show_banner(kAmberStyle,
                    QStringLiteral("✓ PyInstaller Detected (PYZ archive) | Full extraction requires pyinstxtractor tool"));
        page_->clear();
        return;
    }
    const QString version =
        extractor->python_version.isEmpty() ? QStringLiteral("Unknown") : extractor->python_version;
    show_banner(kGreenStyle, QStringLiteral("✓ PyInstaller Bundle Detected | Python Version: %1 | %2 files found")
                                 .arg(version)
                                 .arg(entries.size()));
    display_entries();
}

// The record count is set first, then an empty search lists every row. The search box is not
// touched: text left in it has no effect on the new list until it is edited again.
void PyInstallerWidget::display_entries() {
    page_->set_records(entries.size());
    page_->search(QString());
}

void PyInstallerWidget::filter_entries(const QString& search_text) {
    // A list changed in place, not through an analysis, is listed anew.
    if (page_->record_count() != entries.size()) page_->set_records(entries.size());
    page_->search(search_text);
}

QString PyInstallerWidget::_sanitize_filename(const QString& name) { return sanitized_member_name(name); }

// Entries, path components and results are three lists in the same order, so index i means the
// same member in each. A member that fails is reported and the others still count; an exception
// ends the whole run and becomes the status text.
void PyInstallerWidget::extract_all() {
    if (entries.isEmpty() || !extractor) return;
    const QString directory =
        ui::services().existing_directory(this, QStringLiteral("Select Extraction Directory"), QString());
    // An empty path means that no directory was chosen; the status line and its source stay as
    // they were.
    if (directory.isEmpty()) return;

    try {
        ExtractionDirectory target_directory(directory);
        QList<QStringList> components;
        components.reserve(entries.size());
        // One item is added for every entry, without skipping, so that the positions stay matched
        // to `entries`.
        for (const PyInstallerEntry& entry : entries) {
            components.append(member_path_components(_sanitize_filename(entry.name)));
        }
        const std::vector<MemberWrite> results =
            extract_all_members(*extractor, entries, components, target_directory);
        qsizetype written = 0;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const MemberWrite& result = results[size_t(i)];
            for (const QString& line : result.diagnostics) print_diagnostic(line);
            if (result.outcome == MemberWrite::Outcome::Failed) {
                print_diagnostic(QStringLiteral("Failed to extract %1: %2").arg(entries[i].name, result.error));
            }
            // Only members actually written are counted, so the number shown can be lower than the
            // number of entries.
            if (result.outcome == MemberWrite::Outcome::Written) ++written;
        }
        // The number is filled in before the directory, so a "%1" inside the path is not mistaken
        // for a marker.
        status_label->setText(QStringLiteral("Extracted %1 files to %2").arg(written).arg(directory));
        note_extraction(extractor->filepath);
    } catch (const std::exception& error) {
        status_label->setText(QStringLiteral("Extraction failed: ") + QString::fromLocal8Bit(error.what()));
        note_extraction(extractor->filepath);
        // Leaves before the folder is opened, which happens only after a run that did not throw.
        return;
    }
#ifdef Q_OS_WIN
    ui::services().start_detached(QStringLiteral("explorer"), {QDir::toNativeSeparators(directory)});
#endif
}

}  // namespace lumen
