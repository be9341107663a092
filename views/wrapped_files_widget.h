// The wrapped files' tab: what the file wraps (installers and
// self-extractors) and the files carved from it, one item on display at a
// time with its details; a carved PE can be opened in the workbench or
// saved, and an archive's members are listed (searchable), saved one at a
// time or all together below a chosen directory through the safe path.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QWidget>
#include <optional>

#include "views/wrapped_members.h"
#include "wrappers/wrappers.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace lumen {

class ListPage;
class ResultSourceLabel;

// What a node of the wrapped files' tree branch carries: the finding or
// the carved item it stands for (an index into the scan's lists), or the
// branch's top node.
struct WrappedItemRef {
    enum class Kind { all, wrapper, carved };
    Kind kind = Kind::all;
    int index = -1;
};

// The name a carved file is shown and opened under: "<parent path>@0x<offset>".
QString carved_file_name(const QString& parent_path, const CarvedItem& item);

class WrappedFilesWidget : public QWidget {
    Q_OBJECT
public:
    enum MemberColumn { kMemberName, kMemberSize, kMemberKind, kMemberColumnCount };

    explicit WrappedFilesWidget(QWidget* parent = nullptr);
    ~WrappedFilesWidget() override;

    // The scan of the document whose image is `image` and whose path (or
    // name) is `filepath`; nothing clears the tab.
    void display_scan(const std::optional<WrapperScan>& scan, const QByteArray& image, const QString& filepath);
    const std::optional<WrapperScan>& scan() const { return scan_; }
    // Shows one item of the scan: its details and, for an archive, its members.
    void show_item(const WrappedItemRef& item);
    // The carved item on display, if one is.
    const CarvedItem* current_carved() const;

    // Asks for a path and writes the carved item on display there, byte for byte.
    void save_carved();
    // Writes the selected member below a directory the user picks.
    void save_member();
    // Writes every member below a directory the user picks.
    void extract_all();

    QPlainTextEdit* details_text = nullptr;
    QPushButton* open_button = nullptr;
    QPushButton* save_button = nullptr;
    QLineEdit* search_box = nullptr;
    // Row r's Name cell gives the member's index in the list under Qt::UserRole.
    QTableView* members_table = nullptr;
    QLabel* members_status = nullptr;
    // What the member list could not read, or where a bound stopped it.
    QLabel* members_notes = nullptr;
    QPushButton* save_member_button = nullptr;
    QPushButton* extract_all_button = nullptr;
    // The outcome of the last save or extraction.
    QLabel* status_label = nullptr;
    ResultSourceLabel* extraction_source = nullptr;

signals:
    // "Open carved file" for the carved PE on display.
    void open_carved_requested(const CarvedItem& item);

private:
    void setup_ui();
    void show_members(const std::optional<MemberSource>& source);
    void update_buttons();
    // Writes the members `wanted` accepts below a chosen directory and says how it went.
    void write_members(const QString& caption, const std::function<bool(qsizetype)>& wanted);

    std::optional<WrapperScan> scan_;
    QByteArray image_;
    QString filepath_;
    WrappedItemRef shown_;
    std::optional<MemberSource> source_;
    QList<ArchiveMember> members_;
    ListPage* members_page_ = nullptr;
    QWidget* members_box_ = nullptr;
};

}  // namespace lumen

Q_DECLARE_METATYPE(lumen::WrappedItemRef)
