// The ".NET" tab: the metadata of a managed file on inner pages, the
// assembly's facts as text and one searchable list per kind of record
// (references, types with their methods, member references, P/Invoke
// declarations, managed resources, user strings), each through the one list
// page. Embedded managed resources can be saved to a file.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <memory>

#include "model/dotnet_metadata.h"
#include "views/record_table_model.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableView;

namespace lumen {

class ListPage;
class RecordTableModel;

class DotnetWidget : public QWidget {
    Q_OBJECT
public:
    // The inner pages, in their order.
    enum Page {
        kAssemblyPage,
        kReferencesPage,
        kTypesPage,
        kMemberRefsPage,
        kPInvokePage,
        kResourcesPage,
        kUserStringsPage,
        kPageCount
    };
    // The lists' columns.
    enum ReferenceColumn { kReferenceName, kReferenceVersion, kReferenceCulture, kReferenceToken, kReferenceColumnCount };
    enum TypeColumn { kTypeName, kTypeMember, kTypeKind, kTypeFlags, kTypeRva, kTypeIlSize, kTypeColumnCount };
    enum MemberRefColumn { kMemberRefName, kMemberRefKind, kMemberRefToken, kMemberRefColumnCount };
    enum PInvokeColumn { kPInvokeDll, kPInvokeEntry, kPInvokeMethod, kPInvokeColumnCount };
    enum ResourceColumn {
        kResourceName, kResourceVisibility, kResourceLocation, kResourceSize, kResourceOffset, kResourceColumnCount
    };
    enum UserStringColumn { kUserStringOffset, kUserStringLength, kUserStringText, kUserStringColumnCount };

    // The title of a page, as its tab and its tree node show it.
    static QString page_title(int page);

    explicit DotnetWidget(QWidget* parent = nullptr);
    ~DotnetWidget() override;

    // Shows the metadata (read now if it was not yet); nothing, or a file
    // that is not managed, clears every page. The lists are made the first
    // time the widget is on screen with the metadata, not before: on a
    // large assembly they take longer than the file's MD5.
    void display_metadata(std::shared_ptr<const DotnetMetadata> metadata);
    // Brings inner page `page` to the front.
    void show_page(int page);
    // Brings list page `page` to the front searched for `search`, and
    // selects the row of record `record` (its index in the page's list of
    // the metadata) when the search shows it.
    void show_record(int page, qsizetype record, const QString& search);
    // Saves the embedded resource of the selected row of the resources list.
    void extract_resource();

    QTabWidget* pages = nullptr;
    QPlainTextEdit* assembly_text = nullptr;
    // Per list page (none for the assembly page): its search box and table.
    std::array<QLineEdit*, kPageCount> search_boxes{};
    std::array<QTableView*, kPageCount> tables{};
    std::array<RecordTableModel*, kPageCount> models{};
    QPushButton* extract_button = nullptr;

    // One row of the types list: a type, or a method of the type above it.
    struct TypeRow {
        uint32_t type = 0;  // index in Metadata::types
        int64_t method = -1;  // index in Metadata::methods, -1 for the type's own row
        QString type_name;
        QString member;
    };

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setup_ui();
    QWidget* make_list(int page, QList<RecordColumn> columns, const QString& status);
    void fill_lists(const dotnet::Metadata& metadata);
    void clear_lists();
    void update_extract_button();
    // The resource of the resources list's current row, if any.
    const dotnet::ManagedResource* current_resource() const;

    std::shared_ptr<const DotnetMetadata> metadata_;
    std::array<ListPage*, kPageCount> lists_{};
    bool lists_filled_ = false;

    // The searched texts of each list, one per record.
    QStringList reference_names_;
    QList<TypeRow> type_rows_;
    QStringList member_ref_names_;
    QStringList pinvoke_dlls_, pinvoke_entries_, pinvoke_methods_;
    QStringList resource_names_;
    QStringList user_strings_;
};

// What a node of the ".NET" tree branch carries: the tab's page it shows.
struct DotnetPageRef {
    int page = DotnetWidget::kAssemblyPage;
};

}  // namespace lumen

Q_DECLARE_METATYPE(lumen::DotnetPageRef)
