/*
 * Leads from an indicator's evidence to the place in the window that shows it. The kind of
 * evidence picks the route: a search text, a tree item matched by its record, or a row of the .NET
 * tab. Kinds without a route of their own, and .NET evidence when that tab is absent, fall through
 * to the file offset, which is resolved to a section and a byte in its hex dump. Without an offset
 * the PE Info tab is shown.
 */
#include "app/evidence_navigation.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "app/lumen_window.h"
#include "views/dotnet_widget.h"
#include "views/imports_exports_widget.h"
#include "views/hex_page.h"
#include "views/hex_view.h"
#include "views/resource_viewer.h"
#include "views/strings_widget.h"

namespace lumen {
namespace {

// The first tree item whose record passes `match`.
template <class Record, class Match>
QTreeWidgetItem* find_item(QTreeWidget* tree, Match match) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        const QVariant record = (*it)->data(0, Qt::UserRole);
        // Items of several record types share this role, so the type is tested first; value() on
        // another type would give a default-made record that might match by accident.
        if (record.metaType() == QMetaType::fromType<Record>() && match(record.value<Record>())) return *it;
    }
    return nullptr;
}

QTreeWidgetItem* top_item(QTreeWidget* tree, const QString& text) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == text) return tree->topLevelItem(i);
    return nullptr;
}

// Shows the hex page at the line of `offset` within the section shown, the
// byte there selected.
void show_hex_line(ResourceViewer* viewer, uint64_t offset_in_section) {
    HexView* hex = viewer->hex_text;
    // An offset past the bytes shown leaves the view as it is, with no tab switched.
    if (offset_in_section >= uint64_t(hex->data().size())) return;
    viewer->tabs->setCurrentWidget(viewer->hex_page);
    hex->go_to_offset(qsizetype(offset_in_section));
}

}  // namespace

void show_evidence(LumenWindow& window, const IndicatorEvidence& e) {
    using Kind = IndicatorEvidence::Kind;
    switch (e.kind) {
    case Kind::import:
    case Kind::delay_import:
    case Kind::code: {
        ImportsExportsWidget* imports = window.imports_exports_widget;
        window.right_tabs->setCurrentIndex(LumenWindow::kImportsExportsTab);
        imports->imports_search->setText(e.name);
        // The count is read after the search text is set, and an empty list has no row 0 to
        // select.
        if (imports->imports_model->rowCount() > 0) imports->imports_table->selectRow(0);
        return;
    }
    case Kind::string:
        window.right_tabs->setCurrentIndex(LumenWindow::kStringsTab);
        window.strings_widget->search_box->setText(e.name);
        return;
    case Kind::section:
        // With duplicate section names, the first in tree order is selected; with no match the
        // selection stays.
        if (QTreeWidgetItem* item = find_item<SectionEntry>(window.tree, [&](const SectionEntry& s) { return s.name == e.name; }))
            window.tree->setCurrentItem(item);
        return;
    case Kind::resource:
        if (QTreeWidgetItem* item = find_item<ResourceEntry>(window.tree, [&](const ResourceEntry& r) {
                // The evidence name has to be spelled exactly this way, type name and number, such
                // as "Icon #3".
                return QStringLiteral("%1 #%2").arg(r.type_name()).arg(r.resource_id) == e.name;
            }))
            window.tree->setCurrentItem(item);
        return;
    case Kind::member_ref:
    case Kind::pinvoke:
        // The row of the .NET tab's list, when the tab is there.
        if (window.right_tabs->indexOf(window.dotnet_widget) >= 0) {
            window.right_tabs->setCurrentWidget(window.dotnet_widget);
            window.dotnet_widget->show_record(e.kind == Kind::member_ref ? DotnetWidget::kMemberRefsPage
                                                                         : DotnetWidget::kPInvokePage,
                                              qsizetype(e.token & 0xFFFFFF) - 1, e.name);
            return;
        }
        break;
    case Kind::header:
    case Kind::offset:
    case Kind::note:
        break;
    }
    if (!e.offset) {
        window.right_tabs->setCurrentIndex(LumenWindow::kPEInfoTab);
        return;
    }
    const uint64_t offset = *e.offset;
    QTreeWidgetItem* item = find_item<SectionEntry>(window.tree, [&](const SectionEntry& s) {
        // Comparing the distance from the section's start avoids a sum that could overflow. With
        // raw offset 0x400 and size 0x200, 0x5FF is inside and 0x600 is not. Sections without raw
        // data hold no offset.
        return s.raw_data_size && offset >= s.raw_data_offset && offset - s.raw_data_offset < s.raw_data_size;
    });
    // Offsets outside every section's raw data end here, those in the headers among them.
    if (!item) {
        if (QTreeWidgetItem* header = top_item(window.tree, QStringLiteral("PE Header"))) window.tree->setCurrentItem(header);
        window.right_tabs->setCurrentIndex(LumenWindow::kPEInfoTab);
        return;
    }
    // Selecting the item makes the window's selection handler show this section in the viewer, so
    // it must come before the hex line is sought there.
    window.tree->setCurrentItem(item);
    // The hex view counts from the section's start: file offset 0x450 in a section at 0x400 is
    // byte 0x50.
    show_hex_line(window.resource_viewer, offset - item->data(0, Qt::UserRole).value<SectionEntry>().raw_data_offset);
}

}  // namespace lumen
