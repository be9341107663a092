/*
 * Shows one entry of a scan, a wrapper or a carved file, with the archive members inside it, and
 * writes the chosen bytes to disk. display_scan stores the scan and the image; show_item then
 * picks the entry, fills in the details and hands its member source to show_members, and
 * update_buttons runs last because it reads what both have set. Saving and extraction work from
 * that stored state: shown_ for the carved file, source_ and members_ for the members. Members are
 * named throughout by their index in members_.
 */
#include "views/wrapped_files_widget.h"

#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <exception>
#include <functional>

#include "bundle/extraction_directory.h"
#include "core/diagnostic.h"
#include "core/format.h"
#include "core/shared_bytes.h"
#include "ui/file_writer.h"
#include "ui/ui_services.h"
#include "views/flow_layout.h"
#include "views/list_page.h"
#include "views/result_source_label.h"

namespace lumen {
namespace {

QString size_text(uint64_t size) { return with_thousands(size) + QStringLiteral(" bytes"); }

// All four values go into one arg call, which fills the placeholders in a single pass, so a
// percent sign and digit inside the evidence text stay as they are.
QString wrapper_details(const WrapperFinding& finding) {
    return QStringLiteral("Wrapper: %1\nLocation: %2\nOffset: %3\nEvidence: %4")
        .arg(finding.kind, finding.location, hex_address(finding.offset), finding.evidence);
}

QString carved_details(const CarvedItem& item, const CarvedItem* parent) {
    QString text = QStringLiteral("Carved file: %1\nLocation: %2\nOffset: %3\nSize: %4")
                       .arg(item.type, item.location, hex_address(item.offset), size_text(item.size));
    if (!item.size_known) text += QStringLiteral(" (its format gives no size: up to the end of its container)");
    if (parent) text += QStringLiteral("\nInside: %1 at %2").arg(parent->type, hex_address(parent->offset));
    if (!item.detail.isEmpty()) text += QStringLiteral("\nDetail: ") + item.detail;
    return text;
}

QString summary_text(const WrapperScan& scan) {
    QString text = wrappers_line(scan);
    text += QStringLiteral("\n\n%1 wrappers found, %2 files carved").arg(scan.wrappers.size()).arg(scan.carved.size());
    for (const QString& note : scan.notes) text += QStringLiteral("\nNote: ") + note;
    return text;
}

QString member_kind(const ArchiveMember& member) {
    if (member.directory) return QStringLiteral("directory");
    if (member.link) return QStringLiteral("link");
    return QStringLiteral("file");
}

// The carved item that holds a nested one: the last one before it at a lesser depth.
const CarvedItem* parent_of(const QList<CarvedItem>& carved, int index) {
    // Walking backwards skips siblings and their contents. With depths 0, 1, 2, 1, the item at
    // index 3 passes index 2 (depth 2) and index 1 (depth 1) and gets index 0. An item with
    // nothing shallower before it gets null.
    for (int i = index - 1; i >= 0; --i)
        if (carved.at(i).depth < carved.at(index).depth) return &carved.at(i);
    return nullptr;
}

}  // namespace

QString carved_file_name(const QString& parent_path, const CarvedItem& item) {
    return parent_path + QLatin1Char('@') + hex_address(item.offset);
}

WrappedFilesWidget::WrappedFilesWidget(QWidget* parent) : QWidget(parent) { setup_ui(); }

WrappedFilesWidget::~WrappedFilesWidget() = default;

void WrappedFilesWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    details_text = new QPlainTextEdit;
    details_text->setReadOnly(true);
    details_text->setPlaceholderText(QStringLiteral("Nothing wrapped or carved"));
    details_text->setMaximumHeight(150);
    layout->addWidget(details_text);

    auto* item_row = new FlowLayout;  // wraps rather than clipping the buttons
    open_button = new QPushButton(QStringLiteral("Open carved file"));
    save_button = new QPushButton(QStringLiteral("Save carved file..."));
    item_row->addWidget(open_button);
    item_row->addWidget(save_button);
    item_row->addStretch();
    layout->addLayout(item_row);

    QList<RecordColumn> columns(kMemberColumnCount);
    columns[kMemberName] = field_column(QStringLiteral("Name"), members_, &ArchiveMember::name, ColumnWidth::yielding(400, 20), true);
    // Each Name cell carries its index in members_, which save_member reads back through
    // Qt::UserRole. The view row would not do, since a search can shift it.
    columns[kMemberName].value = [](qsizetype i) { return QVariant::fromValue(i); };
    columns[kMemberSize] = {QStringLiteral("Size"),
                            [this](qsizetype i, qsizetype) {
                                // A negative size stands for an unknown one, so the cast to
                                // unsigned comes only after that test.
                                const int64_t size = members_.at(i).size;
                                return size >= 0 ? size_text(uint64_t(size)) : QStringLiteral("Unknown");
                            },
                            ColumnWidth::fit(20)};
    columns[kMemberKind] = {QStringLiteral("Kind"), [this](qsizetype i, qsizetype) { return member_kind(members_.at(i)); },
                            ColumnWidth::fit(12)};
    ListLook look;
    look.editable = false;
    // save_member takes the first selected row, so the table must not let more than one be
    // selected.
    look.single_row_selection = true;
    look.status = QStringLiteral("Displaying %1 of %2 members");
    members_page_ = new ListPage(columns, look, this);
    members_table = members_page_->table();
    members_status = members_page_->status_label();
    // This call also sets search_box, which show_members uses, so it must come before the
    // show_item call at the end.
    members_box_ = members_page_->searchable_list(&search_box);
    members_notes = new QLabel;
    members_notes->setWordWrap(true);
    // Plain text keeps notes that contain angle brackets from being rendered as markup.
    members_notes->setTextFormat(Qt::PlainText);
    members_box_->layout()->addWidget(members_notes);
    auto* member_row = new FlowLayout;
    save_member_button = new QPushButton(QStringLiteral("Save member..."));
    extract_all_button = new QPushButton(QStringLiteral("Extract all..."));
    member_row->addWidget(save_member_button);
    member_row->addWidget(extract_all_button);
    member_row->addStretch();
    static_cast<QVBoxLayout*>(members_box_->layout())->addLayout(member_row);
    layout->addWidget(members_box_, 1);

    status_label = new QLabel;
    status_label->setWordWrap(true);
    status_label->setTextFormat(Qt::PlainText);
    layout->addWidget(status_label);
    extraction_source = new ResultSourceLabel(QStringLiteral("Last extraction from"), this);
    layout->addWidget(extraction_source);

    connect(open_button, &QPushButton::clicked, this, [this] {
        if (const CarvedItem* item = current_carved()) emit open_carved_requested(*item);
    });
    connect(save_button, &QPushButton::clicked, this, &WrappedFilesWidget::save_carved);
    connect(save_member_button, &QPushButton::clicked, this, &WrappedFilesWidget::save_member);
    connect(extract_all_button, &QPushButton::clicked, this, &WrappedFilesWidget::extract_all);
    connect(members_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &WrappedFilesWidget::update_buttons);
    // An empty reference takes the normal path with no scan: it clears the details, hides the
    // member box and sets the buttons. The widgets it touches must exist by now, so it stays last.
    show_item({});
}

void WrappedFilesWidget::display_scan(const std::optional<WrapperScan>& scan, const QByteArray& image,
                                      const QString& filepath) {
    scan_ = scan;
    image_ = scan ? image : QByteArray();
    filepath_ = filepath;
    // The tab is made anew for each file: no outcome of the last one's saves stays.
    status_label->clear();
    extraction_source->clear_source();
    show_item({});
}

// The pointer leads into scan_, so it must not be kept past the next display_scan. It is null for
// a wrapper, for the summary and for an index outside the list.
const CarvedItem* WrappedFilesWidget::current_carved() const {
    if (!scan_ || shown_.kind != WrappedItemRef::Kind::carved) return nullptr;
    if (shown_.index < 0 || shown_.index >= scan_->carved.size()) return nullptr;
    return &scan_->carved.at(shown_.index);
}

void WrappedFilesWidget::show_item(const WrappedItemRef& item) {
    shown_ = item;
    std::optional<MemberSource> source;
    if (!scan_) {
        details_text->clear();
    } else if (item.kind == WrappedItemRef::Kind::wrapper && item.index >= 0 && item.index < scan_->wrappers.size()) {
        details_text->setPlainText(wrapper_details(scan_->wrappers.at(item.index)));
        source = nsis_installer_members(image_, scan_->wrappers.at(item.index));
    } else if (const CarvedItem* carved = current_carved()) {
        details_text->setPlainText(carved_details(*carved, parent_of(scan_->carved, item.index)));
        source = carved_archive_members(image_, *carved);
    } else {
        // A reference that matches nothing, including one with an index out of range, is forgotten
        // and the summary of the whole scan is shown instead.
        shown_ = {};
        details_text->setPlainText(summary_text(*scan_));
    }
    show_members(source);
    update_buttons();
}

void WrappedFilesWidget::show_members(const std::optional<MemberSource>& source) {
    source_ = source;
    members_box_->setVisible(bool(source));
    ArchiveListing listing;
    if (source) listing = source->list();
    // The columns read members_ by index, so it is replaced before set_records announces the new
    // count.
    members_ = listing.members;
    members_notes->setText(listing.notes.join(QLatin1Char('\n')));
    members_notes->setVisible(!listing.notes.isEmpty());
    // With signals blocked, clearing the box starts no search while the page still counts the old
    // rows; the explicit search below lists the new ones.
    search_box->blockSignals(true);
    search_box->clear();
    search_box->blockSignals(false);
    members_page_->set_records(members_.size());
    members_page_->search(QString());
}

void WrappedFilesWidget::update_buttons() {
    const CarvedItem* carved = current_carved();
    // Subtracting from the image size avoids offset + size, which could wrap around 64 bits, and
    // the first test keeps the subtraction from going below zero. With an image of 120 bytes, an
    // item of 50 at offset 100 fails, as only 20 are left. Such an item keeps its buttons visible
    // but disabled.
    const bool inside = carved && carved->offset <= uint64_t(image_.size()) &&
                        carved->size <= uint64_t(image_.size()) - carved->offset;
    open_button->setVisible(carved && carved->type == QLatin1String("PE"));
    open_button->setEnabled(inside);
    save_button->setVisible(carved);
    save_button->setEnabled(inside);
    save_member_button->setEnabled(members_table->selectionModel()->hasSelection());
    extract_all_button->setEnabled(!members_.isEmpty());
}

void WrappedFilesWidget::save_carved() {
    const CarvedItem* item = current_carved();
    // The same bounds as in update_buttons, tested again because the slice below relies on them.
    if (!item || item->offset > uint64_t(image_.size()) || item->size > uint64_t(image_.size()) - item->offset) return;
    // fileName keeps only the last part of the path, so C:/in/app.exe gives safe_file_name
    // "app.exe@" and the offset; for a PE, .bin is added after that.
    const QString proposed = safe_file_name(QFileInfo(carved_file_name(filepath_, *item)).fileName()) +
                             (item->type == QLatin1String("PE") ? QStringLiteral(".bin") : QString());
    const QString target = ui::services().save_file_name(this, QStringLiteral("Save Carved File"), proposed,
                                                         QStringLiteral("All Files (*)"));
    if (target.isEmpty()) return;
    if (const std::optional<QString> error = ui::write_binary_file(target, shared_slice(image_, item->offset, item->size))) {
        status_label->setText(QStringLiteral("Saving failed: ") + *error);
        return;
    }
    status_label->setText(QStringLiteral("Saved %1 to %2").arg(size_text(item->size), target));
}

void WrappedFilesWidget::save_member() {
    const QModelIndexList rows = members_table->selectionModel()->selectedRows(kMemberName);
    if (rows.isEmpty()) return;
    const qsizetype wanted = rows.first().data(Qt::UserRole).value<qsizetype>();
    write_members(QStringLiteral("Select Directory for the Member"), [wanted](qsizetype i) { return i == wanted; });
}

void WrappedFilesWidget::extract_all() { write_members(QStringLiteral("Select Extraction Directory"), nullptr); }

// An empty wanted means every member, which is what extract_all passes; otherwise it is asked
// about indexes into members_. Cancelling the directory dialog leaves the last outcome on display.
void WrappedFilesWidget::write_members(const QString& caption, const std::function<bool(qsizetype)>& wanted) {
    if (!source_ || members_.isEmpty()) return;
    const QString directory = ui::services().existing_directory(this, caption, QString());
    if (directory.isEmpty()) return;
    try {
        ExtractionDirectory target(directory);
        // The outcomes follow the wanted members in list order; any after
        // them say where the archive stopped.
        QList<qsizetype> chosen;
        // Maps the place of an outcome back to its member: when only member 5 is wanted, chosen is
        // {5} and outcome 0 belongs to members_.at(5). Without this the directory test below would
        // look at the wrong member.
        for (qsizetype i = 0; i < members_.size(); ++i)
            if (!wanted || wanted(i)) chosen.append(i);
        const QList<ArchiveMemberWrite> outcomes = source_->extract(target, {}, wanted);
        qsizetype written = 0;
        qsizetype failed = 0;
        for (qsizetype k = 0; k < outcomes.size(); ++k) {
            const ArchiveMemberWrite& outcome = outcomes.at(k);
            if (outcome.written) {
                ++written;
                continue;
            }
            // A directory is made with the files below it: no failure.
            if (k < chosen.size() && members_.at(chosen.at(k)).directory) continue;
            // Outcomes past the wanted members are reported but not counted: with 3 chosen and 4
            // outcomes, the one at k = 3 is printed and failed stays as it was.
            if (k < chosen.size()) ++failed;
            print_diagnostic(outcome.name.isEmpty() ? outcome.error
                                                    : QStringLiteral("Failed to extract %1: %2").arg(outcome.name, outcome.error));
        }
        QString text = QStringLiteral("Extracted %1 files to %2").arg(written).arg(directory);
        if (failed) text += QStringLiteral(" (%1 not extracted)").arg(failed);
        status_label->setText(text);
    } catch (const std::exception& error) {
        // The message replaces the summary altogether, so files written before the exception are
        // not counted here.
        status_label->setText(QStringLiteral("Extraction failed: ") + QString::fromLocal8Bit(error.what()));
    }
    // Set after a failure too, so the label goes with whichever message stands above it. A wrapper
    // has no carved item and passes an empty place.
    extraction_source->set_source(filepath_, current_carved() ? QStringLiteral("%1 at %2").arg(
                                                                    current_carved()->type, hex_address(current_carved()->offset))
                                                              : QString());
}

}  // namespace lumen
