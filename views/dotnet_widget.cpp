/*
 * Shows a file's .NET metadata as a text page about the assembly and a set of searchable lists,
 * and extracts embedded resources. display_metadata() keeps the shared metadata and writes the
 * text page at once, while fill_lists() builds the list texts when the widget is visible, is
 * shown, or is asked for a record. The column functions read those cached texts or metadata_ by
 * record index whenever the table needs a cell, so rows may exist only while both are in place.
 * That is why clear_lists() runs before the metadata is replaced.
 */
#include "views/dotnet_widget.h"

#include <QFont>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <vector>

#include "analysis/dotnet_summary.h"
#include "analysis/typeref_hash.h"
#include "core/format.h"
#include "core/shared_bytes.h"
#include "ui/file_writer.h"
#include "ui/ui_services.h"
#include "views/list_page.h"

namespace lumen {
namespace {

// Name columns grow to their longest text up to this many characters.
constexpr int kNameCharacters = 64;

// The explicit length keeps text after an embedded NUL, and bytes that are not valid UTF-8 become
// replacement characters.
QString text(const std::string& raw) { return QString::fromUtf8(raw.data(), qsizetype(raw.size())); }

// Unpadded, with upper-case digits and a lower-case prefix: 255 gives "0xFF" and 0 gives "0x0".
// toUpper() applies to the digits alone.
QString hex_value(uint64_t value) { return QStringLiteral("0x") + QString::number(value, 16).toUpper(); }

QString location_text(const dotnet::ManagedResource& resource) {
    switch (resource.where) {
        case dotnet::ManagedResource::Where::embedded: return QStringLiteral("embedded");
        case dotnet::ManagedResource::Where::file: return QStringLiteral("file %1").arg(text(resource.implementation));
        case dotnet::ManagedResource::Where::assembly:
            return QStringLiteral("assembly %1").arg(text(resource.implementation));
    }
    // Reached just for a value outside the enumerators. With no default case, a compiler can warn
    // when a new enumerator is left out of the switch.
    return {};
}

QString stream_kind_text(dotnet::StreamKind kind) {
    switch (kind) {
        case dotnet::StreamKind::tables: return QStringLiteral("tables");
        case dotnet::StreamKind::uncompressed_tables: return QStringLiteral("tables, uncompressed");
        case dotnet::StreamKind::strings: return QStringLiteral("strings heap");
        case dotnet::StreamKind::user_strings: return QStringLiteral("user strings heap");
        case dotnet::StreamKind::guid: return QStringLiteral("GUID heap");
        case dotnet::StreamKind::blob: return QStringLiteral("blob heap");
        case dotnet::StreamKind::unknown: return QStringLiteral("unknown");
    }
    return {};
}

// Builds the line in steps, adding the file offset when it is known and the byte count when the
// image holds less than the directory declares. A directory of 72 bytes with 40 available ends in
// "only 40 bytes in the image".
QString directory_text(const dotnet::ClrDirectory& directory) {
    if (!directory.present()) return QStringLiteral("none");
    QString line = QStringLiteral("RVA %1, %2 bytes").arg(hex_address(directory.rva)).arg(directory.size);
    if (directory.file_offset) line += QStringLiteral(", file offset %1").arg(hex_address(*directory.file_offset));
    if (!directory.whole()) line += QStringLiteral(", only %1 bytes in the image").arg(directory.file_bytes);
    return line;
}

// The assembly page: header, identity, streams, attributes, notes.
QString assembly_page_text(const dotnet::Metadata& md) {
    QStringList lines;
    lines << QStringLiteral("Runtime: %1").arg(dotnet_runtime_text(md));
    const QStringList flags = clr_flag_names(md);
    lines << QStringLiteral("Flags: %1 (%2)")
                 .arg(hex_value(md.clr.flags), flags.isEmpty() ? QStringLiteral("none") : flags.join(QStringLiteral(", ")));
    // The entry point is tried as a metadata token first, then as the RVA of native code; with
    // neither, the line says none.
    if (const auto token = md.clr.entry_point_token()) {
        QString target;
        // A token holds its table number in the top byte and a row number in the low 24 bits.
        // 0x06000003 is row 3 of MethodDef, which is methods[2]. A token of another table is
        // printed without a name.
        if ((*token >> 24) == dotnet::MethodDef) {
            const uint32_t row = *token & 0xFFFFFF;
            // Rows count from 1, so row 0 must be refused before the subtraction below, which
            // would otherwise wrap round. A row past the end leaves target empty, and the token is
            // then shown alone.
            if (row >= 1 && row <= md.methods.size()) {
                const dotnet::MethodInfo& m = md.methods[row - 1];
                // An owner index outside the type list means that no type owns the method, so its
                // bare name is used.
                target = m.owner < md.types.size() ? text(md.types[m.owner].full_name + "::" + m.name) : text(m.name);
            }
        }
        lines << QStringLiteral("Entry point: token %1%2")
                     .arg(hex_address(*token), target.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(target));
    } else if (const auto rva = md.clr.entry_point_rva()) {
        lines << QStringLiteral("Entry point: native, RVA %1").arg(hex_address(*rva));
    } else {
        lines << QStringLiteral("Entry point: none");
    }
    lines << QStringLiteral("Metadata: %1").arg(directory_text(md.clr.metadata));
    lines << QStringLiteral("Resources: %1").arg(directory_text(md.clr.resources));
    lines << QStringLiteral("Strong-name signature: %1").arg(directory_text(md.clr.strong_name_signature));
    lines << QStringLiteral("VTable fixups: %1").arg(directory_text(md.clr.vtable_fixups));
    lines << QString();
    const QString identity = assembly_identity_text(md);
    lines << QStringLiteral("Assembly: %1").arg(identity.isEmpty() ? QStringLiteral("(none: a module)") : identity);
    if (!md.module_name.empty()) lines << QStringLiteral("Module: %1").arg(text(md.module_name));
    const QString trh = typeref_hash(md);
    lines << QStringLiteral("TypeRef hash: %1").arg(trh.isEmpty() ? QStringLiteral("(no TypeRef rows)") : trh);
    lines << QString();
    if (md.has_root) {
        lines << QStringLiteral("Metadata root %1.%2, version \"%3\", %4 streams:")
                     .arg(md.root.major_version)
                     .arg(md.root.minor_version)
                     .arg(text(md.root.version))
                     .arg(md.root.streams.size());
        // A stream of a known kind that was not used is marked as a repeat. One of unknown kind
        // gets no such mark, since its kind already tells why it went unread.
        for (const dotnet::StreamHeader& s : md.root.streams)
            lines << QStringLiteral("  %1  offset %2, %3 bytes (%4)%5")
                         .arg(text(s.name), hex_address(s.offset))
                         .arg(s.size)
                         .arg(stream_kind_text(s.kind), s.used || s.kind == dotnet::StreamKind::unknown
                                                            ? QString()
                                                            : QStringLiteral(", not read: a repeat"));
    }
    if (md.tables.present) {
        QStringList counts;
        // Tables without rows are left out, so the line lists just what the file has.
        for (unsigned t = 0; t < dotnet::kKnownTables; ++t)
            if (md.tables.row_counts[t]) counts << QStringLiteral("%1 %2").arg(text(dotnet::table_name(t))).arg(md.tables.row_counts[t]);
        lines << QStringLiteral("Tables %1.%2, heap sizes %3, rows: %4")
                     .arg(md.tables.major_version)
                     .arg(md.tables.minor_version)
                     .arg(hex_value(md.tables.heap_sizes), counts.join(QStringLiteral(", ")));
    }
    if (!md.attributes.empty()) {
        lines << QString() << QStringLiteral("Attributes:");
        for (const dotnet::AttributeValue& a : md.attributes)
            lines << QStringLiteral("  %1 (%2): %3").arg(text(a.type), text(a.target), text(a.text()));
    }
    const QStringList hints = obfuscation_hints(md);
    if (!hints.isEmpty()) {
        lines << QString() << QStringLiteral("Obfuscation hints:");
        for (const QString& hint : hints) lines << QStringLiteral("  ") + hint;
    }
    if (!md.notes.empty()) {
        lines << QString() << QStringLiteral("Notes:");
        for (const std::string& note : md.notes) lines << QStringLiteral("  ") + text(note);
    }
    return lines.join(QLatin1Char('\n'));
}

// A column of texts held in `texts`, searched.
RecordColumn searched_column(const QString& title, const QStringList& texts, ColumnWidth width = {}) {
    // Both functions hold a reference to the list, not a copy. The list must therefore outlive the
    // column, as the widget's members do, and must not be a temporary. In return, a list filled
    // after the column was made is seen without rebuilding the column.
    RecordColumn column(title, [&texts](qsizetype i, qsizetype) { return texts.at(i); }, std::move(width));
    // The view points into the string stored in the list, so it is good only until that list is
    // changed. Returning a view of a freshly built string here would dangle.
    column.searched = [&texts](qsizetype i) { return QStringView(texts.at(i)); };
    return column;
}

}  // namespace

// Titles are in the form a tab label needs: a single "&" would mark a keyboard shortcut, hence the
// doubled one. Other users must fold it back, as add_dotnet_node() does. An unknown page gives an
// empty string.
QString DotnetWidget::page_title(int page) {
    switch (page) {
        case kAssemblyPage: return QStringLiteral("Assembly");
        case kReferencesPage: return QStringLiteral("References");
        case kTypesPage: return QStringLiteral("Types && Methods");
        case kMemberRefsPage: return QStringLiteral("Member References");
        case kPInvokePage: return QStringLiteral("P/Invoke");
        case kResourcesPage: return QStringLiteral("Managed Resources");
        case kUserStringsPage: return QStringLiteral("User Strings");
    }
    return {};
}

DotnetWidget::DotnetWidget(QWidget* parent) : QWidget(parent) { setup_ui(); }

DotnetWidget::~DotnetWidget() = default;

// Creates the list of one page and records its parts under the page number: the ListPage, its
// table, its model and its search box. It must have run for a page before anything uses those
// arrays for it. In the status text, %1 and %2 are places for the counts. The returned widget
// holds the list with its search box and still has to be put into a tab.
QWidget* DotnetWidget::make_list(int page, QList<RecordColumn> columns, const QString& status) {
    ListLook look;
    look.editable = false;
    look.status = status;
    lists_[page] = new ListPage(std::move(columns), look, this);
    tables[page] = lists_[page]->table();
    models[page] = lists_[page]->model();
    QWidget* widget = lists_[page]->searchable_list(&search_boxes[page]);
    return widget;
}

// Builds the pages once, before there is any metadata. The column functions are merely stored
// here; they run when a table asks for a cell.
void DotnetWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    pages = new QTabWidget;
    layout->addWidget(pages);

    assembly_text = new QPlainTextEdit;
    assembly_text->setReadOnly(true);
    assembly_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    assembly_text->setFont(QFont(QStringLiteral("Courier"), 9));
    assembly_text->setPlaceholderText(QStringLiteral("No .NET metadata"));
    // The page constant doubles as the tab index, and show_page() relies on that. QTabWidget
    // appends when the index lies past the end, so tabs inserted out of order would end up in the
    // wrong places.
    pages->insertTab(kAssemblyPage, assembly_text, page_title(kAssemblyPage));

    QList<RecordColumn> references(kReferenceColumnCount);
    references[kReferenceName] = searched_column(QStringLiteral("Assembly"), reference_names_, ColumnWidth::fit(kNameCharacters));
    // Like the other functions that read metadata_, this one does not test it for null. It depends
    // on rows existing only between fill_lists() and clear_lists(), while metadata_ is set.
    references[kReferenceVersion] = {QStringLiteral("Version"), [this](qsizetype i, qsizetype) {
                                         return text(metadata_->metadata().assembly_refs[size_t(i)].version.text());
                                     }};
    references[kReferenceCulture] = {QStringLiteral("Culture"), [this](qsizetype i, qsizetype) {
                                         const std::string& c = metadata_->metadata().assembly_refs[size_t(i)].culture;
                                         // An assembly reference without a culture is
                                         // culture-neutral, which is written out instead of a
                                         // blank cell.
                                         return c.empty() ? QStringLiteral("neutral") : text(c);
                                     }};
    references[kReferenceToken] = {QStringLiteral("Public key token"), [this](qsizetype i, qsizetype) {
                                       return text(metadata_->metadata().assembly_refs[size_t(i)].public_key_token);
                                   }};
    pages->insertTab(kReferencesPage,
                     make_list(kReferencesPage, references, QStringLiteral("Displaying %1 of %2 assembly references")),
                     page_title(kReferencesPage));

    QList<RecordColumn> types(kTypeColumnCount);
    // This page lists types and methods together, so i is an index into type_rows_, not into the
    // metadata's types. A row with a negative method is the type itself; otherwise method is the
    // index of the method.
    types[kTypeName] = {QStringLiteral("Type"), [this](qsizetype i, qsizetype) { return type_rows_.at(i).type_name; },
                        ColumnWidth::fit(kNameCharacters)};
    types[kTypeName].searched = [this](qsizetype i) { return QStringView(type_rows_.at(i).type_name); };
    types[kTypeMember] = {QStringLiteral("Method"), [this](qsizetype i, qsizetype) { return type_rows_.at(i).member; },
                          ColumnWidth::fit(kNameCharacters)};
    types[kTypeMember].searched = [this](qsizetype i) { return QStringView(type_rows_.at(i).member); };
    types[kTypeKind] = {QStringLiteral("Kind"), [this](qsizetype i, qsizetype) {
                            const TypeRow& row = type_rows_.at(i);
                            // The method test has to come first. Rows of methods without an owner
                            // carry type 0 as a filler, and types[0] may not exist or may be
                            // unrelated.
                            if (row.method >= 0) return QStringLiteral("method");
                            return metadata_->metadata().types[row.type].enclosing ? QStringLiteral("nested type")
                                                                                   : QStringLiteral("type");
                        }};
    types[kTypeFlags] = {QStringLiteral("Flags"), [this](qsizetype i, qsizetype) {
                             const TypeRow& row = type_rows_.at(i);
                             const dotnet::Metadata& m = metadata_->metadata();
                             // The same column shows method flags or type flags depending on the
                             // row, so equal numbers on the two sorts of row do not mean the same
                             // thing.
                             return hex_value(row.method >= 0 ? m.methods[size_t(row.method)].flags : m.types[row.type].flags);
                         }};
    types[kTypeRva] = {QStringLiteral("RVA"), [this](qsizetype i, qsizetype) {
                           const TypeRow& row = type_rows_.at(i);
                           if (row.method < 0) return QString();
                           const uint32_t rva = metadata_->metadata().methods[size_t(row.method)].rva;
                           // An RVA of 0 means the method has no code in the image, as with
                           // abstract methods, so the cell stays blank.
                           return rva ? hex_address(rva) : QString();
                       }};
    types[kTypeIlSize] = {QStringLiteral("IL size"), [this](qsizetype i, qsizetype) {
                              const TypeRow& row = type_rows_.at(i);
                              if (row.method < 0) return QString();
                              const auto& body = metadata_->metadata().methods[size_t(row.method)].body;
                              // Blank when no method body was read, which differs from a body of
                              // size 0.
                              return body ? QString::number(body->code_size) : QString();
                          }};
    pages->insertTab(kTypesPage, make_list(kTypesPage, types, QStringLiteral("Displaying %1 of %2 types and methods")),
                     page_title(kTypesPage));

    QList<RecordColumn> member_refs(kMemberRefColumnCount);
    // These texts are full names rather than single ones, so the column may grow to twice the
    // usual limit, 128 characters.
    member_refs[kMemberRefName] =
        searched_column(QStringLiteral("Imported member"), member_ref_names_, ColumnWidth::fit(kNameCharacters * 2));
    member_refs[kMemberRefKind] = {QStringLiteral("Kind"), [this](qsizetype i, qsizetype) {
                                       return metadata_->metadata().member_refs[size_t(i)].is_field
                                                  ? QStringLiteral("field")
                                                  : QStringLiteral("method");
                                   }};
    member_refs[kMemberRefToken] = {QStringLiteral("Token"), [this](qsizetype i, qsizetype) {
                                        // Rebuilds the metadata token: the table number in the top
                                        // byte and the row below it. Row 5 of MemberRef, table
                                        // 0x0A, gives 0x0A000005. The cast makes the shift
                                        // unsigned.
                                        return hex_address((uint32_t(dotnet::MemberRef) << 24) |
                                                           metadata_->metadata().member_refs[size_t(i)].row);
                                    }};
    pages->insertTab(kMemberRefsPage,
                     make_list(kMemberRefsPage, member_refs, QStringLiteral("Displaying %1 of %2 member references")),
                     page_title(kMemberRefsPage));

    QList<RecordColumn> pinvokes(kPInvokeColumnCount);
    pinvokes[kPInvokeDll] = searched_column(QStringLiteral("DLL"), pinvoke_dlls_, ColumnWidth::fit(kNameCharacters));
    pinvokes[kPInvokeEntry] =
        searched_column(QStringLiteral("Entry point"), pinvoke_entries_, ColumnWidth::fit(kNameCharacters));
    pinvokes[kPInvokeMethod] = searched_column(QStringLiteral("Managed method"), pinvoke_methods_);
    pages->insertTab(kPInvokePage,
                     make_list(kPInvokePage, pinvokes, QStringLiteral("Displaying %1 of %2 P/Invoke declarations")),
                     page_title(kPInvokePage));

    QList<RecordColumn> resources(kResourceColumnCount);
    resources[kResourceName] = searched_column(QStringLiteral("Name"), resource_names_, ColumnWidth::fit(kNameCharacters));
    // The record behind a row, for the extraction.
    resources[kResourceName].value = [](qsizetype i) { return QVariant(qlonglong(i)); };
    resources[kResourceVisibility] = {QStringLiteral("Visibility"), [this](qsizetype i, qsizetype) {
                                          return metadata_->metadata().resources[size_t(i)].is_public()
                                                     ? QStringLiteral("public")
                                                     : QStringLiteral("private");
                                      }};
    resources[kResourceLocation] = {QStringLiteral("Location"), [this](qsizetype i, qsizetype) {
                                        return location_text(metadata_->metadata().resources[size_t(i)]);
                                    }};
    resources[kResourceSize] = {QStringLiteral("Size"), [this](qsizetype i, qsizetype) {
                                    const auto& size = metadata_->metadata().resources[size_t(i)].size;
                                    // The size is optional: a blank cell means it is not known,
                                    // while an empty resource shows 0.
                                    return size ? QString::number(*size) : QString();
                                }};
    resources[kResourceOffset] = {QStringLiteral("File offset"), [this](qsizetype i, qsizetype) {
                                      const auto& offset = metadata_->metadata().resources[size_t(i)].data_offset;
                                      return offset ? hex_address(*offset) : QString();
                                  }};
    QWidget* resource_page =
        make_list(kResourcesPage, resources, QStringLiteral("Displaying %1 of %2 managed resources"));
    extract_button = new QPushButton(QStringLiteral("Extract Resource"));
    extract_button->setEnabled(false);
    // Puts the button below the list. The cast is unchecked, so searchable_list() has to keep
    // returning a widget laid out by a QVBoxLayout.
    static_cast<QVBoxLayout*>(resource_page->layout())->addWidget(extract_button);
    connect(extract_button, &QPushButton::clicked, this, &DotnetWidget::extract_resource);
    // Whole rows, one at a time, so that the current row stands for the one resource to extract.
    tables[kResourcesPage]->setSelectionBehavior(QAbstractItemView::SelectRows);
    tables[kResourcesPage]->setSelectionMode(QAbstractItemView::SingleSelection);
    // The selection model belongs to the table's present model. If the table were given another
    // model later, this connection would have to be made again.
    connect(tables[kResourcesPage]->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &DotnetWidget::update_extract_button);
    // A selection model drops its current row on a model reset without emitting currentRowChanged,
    // so the button would keep its old state without this second connection.
    connect(models[kResourcesPage], &QAbstractItemModel::modelReset, this, &DotnetWidget::update_extract_button);
    pages->insertTab(kResourcesPage, resource_page, page_title(kResourcesPage));

    QList<RecordColumn> user_strings(kUserStringColumnCount);
    user_strings[kUserStringOffset] = {QStringLiteral("Offset"), [this](qsizetype i, qsizetype) {
                                           return hex_address(metadata_->metadata().user_strings[size_t(i)].heap_offset);
                                       }};
    user_strings[kUserStringLength] = {QStringLiteral("Length"), [this](qsizetype i, qsizetype) {
                                           return QString::number(metadata_->metadata().user_strings[size_t(i)].utf16_length);
                                       }};
    user_strings[kUserStringText] = searched_column(QStringLiteral("String"), user_strings_);
    pages->insertTab(kUserStringsPage,
                     make_list(kUserStringsPage, user_strings, QStringLiteral("Displaying %1 of %2 user strings")),
                     page_title(kUserStringsPage));
}

void DotnetWidget::show_page(int page) {
    // Page numbers outside the range are ignored and the current tab stays.
    if (page >= 0 && page < kPageCount) pages->setCurrentIndex(page);
}

void DotnetWidget::show_record(int page, qsizetype record, const QString& search) {
    // The assembly page is text without records, so it is refused along with numbers out of range.
    if (page <= kAssemblyPage || page >= kPageCount) return;
    show_page(page);
    // The lists may still be waiting for the widget's first show, and the search below needs rows
    // to look through.
    if (metadata_ && !lists_filled_) fill_lists(metadata_->metadata());
    // Replaces whatever the user had typed, so that an older search does not hide the record
    // wanted.
    search_boxes[page]->setText(search);
    RecordTableModel* model = models[page];
    for (int row = 0; row < model->rowCount(); ++row) {
        // A filtered table's row numbers are not record numbers, so each row is asked for its
        // record. If none matches, the selection is left as it is. On the types page, records
        // count the entries of type_rows_.
        if (model->record_at(row) != record) continue;
        tables[page]->selectRow(row);
        tables[page]->scrollTo(model->index(row, 0));
        return;
    }
}

// Takes the rows away first and the texts behind them second. In the other order, a table
// repainting in between would index into lists that are already empty.
void DotnetWidget::clear_lists() {
    lists_filled_ = false;
    for (int page = 0; page < kPageCount; ++page) {
        // The assembly page has no ListPage.
        if (!lists_[page]) continue;
        lists_[page]->clear();
        lists_[page]->status_label()->clear();
    }
    reference_names_.clear();
    type_rows_.clear();
    member_ref_names_.clear();
    pinvoke_dlls_.clear();
    pinvoke_entries_.clear();
    pinvoke_methods_.clear();
    resource_names_.clear();
    user_strings_.clear();
}

// Appends to the cached texts, so they must be empty on entry. Callers make sure of that by
// running it after clear_lists() or while lists_filled_ is false. The md passed must be the one
// held in metadata_, because many columns read from there with the same indexes.
void DotnetWidget::fill_lists(const dotnet::Metadata& md) {
    lists_filled_ = true;
    for (const dotnet::AssemblyReference& r : md.assembly_refs) reference_names_ << text(r.name);

    // Types by namespace, each followed by its methods and then its nested
    // types, depth first; a type that no namespace reaches (a nesting that
    // loops) comes at the end, and so do methods no type owns.
    std::vector<bool> listed(md.types.size(), false);
    // Lists one type with all it contains, using its own stack instead of recursion, so deep
    // nesting cannot exhaust the call stack. For a type A with method m and nested types B and C,
    // the rows are A, A's m, B with its content, then C with its content.
    const auto add_type = [&](uint32_t first) {
        std::vector<uint32_t> stack{first};
        while (!stack.empty()) {
            const uint32_t t = stack.back();
            stack.pop_back();
            // Indexes past the type list are dropped, and a type already listed is skipped. The
            // second test is what ends a nesting that loops back on itself and prevents double
            // rows.
            if (t >= md.types.size() || listed[t]) continue;
            listed[t] = true;
            const dotnet::TypeInfo& type = md.types[t];
            const QString name = text(type.full_name);
            type_rows_.append({t, -1, name, QString()});
            for (const uint32_t m : type.methods)
                if (m < md.methods.size()) type_rows_.append({t, int64_t(m), name, text(md.methods[m].name)});
            // Pushed in reverse because the stack hands back the last one first: pushing C and
            // then B makes B come out before C.
            for (auto it = type.nested.rbegin(); it != type.nested.rend(); ++it) stack.push_back(*it);
        }
    };
    for (const dotnet::NamespaceGroup& group : md.namespaces)
        for (const uint32_t t : group.types) add_type(t);
    // Goes over all types again to catch those the namespaces did not reach; the others return at
    // once because they are marked as listed.
    for (uint32_t t = 0; t < md.types.size(); ++t) add_type(t);
    // Methods whose owner index is not a type get an empty type name. The 0 in the type field is a
    // filler that the columns do not read for method rows.
    for (size_t m = 0; m < md.methods.size(); ++m)
        if (md.methods[m].owner >= md.types.size())
            type_rows_.append({0, int64_t(m), QString(), text(md.methods[m].name)});

    for (const dotnet::MemberReference& m : md.member_refs) member_ref_names_ << text(m.full_name());
    // The three lists take one entry per import, empty or not, so that the same index means the
    // same import in all of them.
    for (const dotnet::PInvokeImport& p : md.pinvokes) {
        pinvoke_dlls_ << text(p.dll);
        pinvoke_entries_ << text(p.entry_point);
        pinvoke_methods_ << text(p.method);
    }
    for (const dotnet::ManagedResource& r : md.resources) resource_names_ << text(r.name);
    for (const dotnet::UserString& s : md.user_strings) user_strings_ << text(s.text);

    // Indexed by page constant, so the order here must match those constants. The leading 0 stands
    // for the assembly page, which has no list.
    const qsizetype counts[kPageCount] = {0,
                                          reference_names_.size(),
                                          type_rows_.size(),
                                          member_ref_names_.size(),
                                          pinvoke_dlls_.size(),
                                          resource_names_.size(),
                                          user_strings_.size()};
    for (int page = kReferencesPage; page < kPageCount; ++page) {
        // Records are announced only now, when the texts behind them are complete. The text in the
        // search box is then applied to the new records.
        lists_[page]->set_records(counts[page]);
        lists_[page]->search(search_boxes[page]->text());
    }
}

// Replaces the file shown. The shared pointer keeps the metadata alive for as long as the columns
// may read it.
void DotnetWidget::display_metadata(std::shared_ptr<const DotnetMetadata> metadata) {
    clear_lists();
    // A null pointer, an unmanaged file and absent metadata all end up as a null metadata_, so the
    // other methods need to test just that.
    metadata_ = metadata && metadata->managed() && metadata->metadata().present ? std::move(metadata) : nullptr;
    if (!metadata_) {
        assembly_text->clear();
        return;
    }
    assembly_text->setPlainText(assembly_page_text(metadata_->metadata()));
    // When the widget is hidden, the lists are left to showEvent() or show_record(), which spares
    // the work for a tab that is not opened.
    if (isVisible()) fill_lists(metadata_->metadata());
}

void DotnetWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again each time the tab is returned to; the flag keeps the rows from being
    // appended twice.
    if (metadata_ && !lists_filled_) fill_lists(metadata_->metadata());
}

// Finds the resource behind the table's current row, or null when there is no metadata, no current
// row or no usable record number. The pointer leads into metadata_ and is good until
// display_metadata() replaces it.
const dotnet::ManagedResource* DotnetWidget::current_resource() const {
    if (!metadata_) return nullptr;
    const QModelIndex current = tables[kResourcesPage]->currentIndex();
    if (!current.isValid()) return nullptr;
    // The name column's user role carries the record number. The row itself cannot serve as an
    // index, since a search changes which record stands in it.
    const QVariant value =
        models[kResourcesPage]->data(models[kResourcesPage]->index(current.row(), kResourceName), Qt::UserRole);
    const dotnet::Metadata& md = metadata_->metadata();
    // The sign is tested before the conversion to unsigned, which would turn -1 into a huge
    // number.
    if (!value.isValid() || value.toLongLong() < 0 || uint64_t(value.toLongLong()) >= md.resources.size()) return nullptr;
    return &md.resources[size_t(value.toLongLong())];
}

void DotnetWidget::update_extract_button() {
    const dotnet::ManagedResource* resource = current_resource();
    // Looks just at where the resource is kept. Whether the file holds all its bytes is tested in
    // extract_resource(), so an enabled button can still lead to the warning.
    extract_button->setEnabled(resource && resource->where == dotnet::ManagedResource::Where::embedded);
}

void DotnetWidget::extract_resource() {
    const dotnet::ManagedResource* chosen = current_resource();
    if (!chosen) return;
    const dotnet::ManagedResource& resource = *chosen;
    const QByteArray& image = metadata_->image();
    // The offset is tested before the size so that the subtraction cannot wrap, and no sum is
    // formed that could overflow. With an image of 1000 bytes and an offset of 900, a size of 100
    // passes and 200 is refused. The tests on the optionals must stay ahead of their use.
    if (resource.where != dotnet::ManagedResource::Where::embedded || !resource.size || !resource.data_offset ||
        *resource.data_offset > uint64_t(image.size()) || *resource.size > uint64_t(image.size()) - *resource.data_offset) {
        ui::warning(this, QStringLiteral("Extract Resource"),
                    QStringLiteral("This resource is not embedded in the file, or the file does not hold all of it."));
        return;
    }
    QString name = safe_file_name(text(resource.name));
    // The suggested name comes from the file's metadata. An empty one gives nothing to suggest,
    // and "." and ".." name directories, so a fixed name takes their place.
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral(".."))
        name = QStringLiteral("resource.bin");
    const QString path = ui::services().save_file_name(this, QStringLiteral("Extract Resource"), name,
                                                       QStringLiteral("All Files (*.*)"));
    // An empty path means the dialog was cancelled, so it ends without a message.
    if (path.isEmpty()) return;
    // The writer returns an error text on failure and nothing on success. The slice lies within
    // the image because of the range test above.
    if (const auto error = ui::write_binary_file(path, shared_slice(image, *resource.data_offset, *resource.size))) {
        ui::critical(this, QStringLiteral("Error"), QStringLiteral("Failed to extract resource:\n") + *error);
        return;
    }
    ui::information(this, QStringLiteral("Success"), QStringLiteral("Resource extracted to:\n") + path);
}

}  // namespace lumen
