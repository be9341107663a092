/*
 * Builds a context menu from the record stored in the clicked tree item, then runs what the user
 * picks. While the menu is built, each action is paired with a closure in a local map; once the
 * menu returns an action, its closure is looked up and called. The record's type decides which
 * entries exist, and an item with another type of record ends the call before a menu is shown.
 */
#include "actions/tree_context_menu.h"

#include <QAction>
#include <QHash>
#include <QMenu>
#include <QTreeWidget>
#include <QVariant>

#include "actions/quick_actions.h"
#include "ui/ui_services.h"
#include "views/resource_viewer.h"

namespace lumen {
namespace {

using Entry = std::function<void()>;

// Adds an action whose operation runs when the menu returns it.
void add_entry(QMenu* menu, QHash<QAction*, Entry>& entries, const QString& text, Entry run) {
    // The menu owns the action and the map only refers to it, so the map must be used while the
    // menu lives. Separators and submenu titles are not entered and so run nothing.
    entries.insert(menu->addAction(text), std::move(run));
}

}  // namespace

void show_tree_context_menu(QWidget* window, QTreeWidget* tree, const QPoint& position,
                            ResourceViewer* viewer,
                            const std::function<void(const SectionEntry&)>& disassemble,
                            bool disassembler_available) {
    QTreeWidgetItem* item = tree->itemAt(position);
    if (!item) return;
    const QVariant record = item->data(0, Qt::UserRole);

    // Without a parent widget: the menu takes the application's default style.
    QMenu menu;
    QHash<QAction*, Entry> entries;
    // Types are compared exactly. An item without a record holds an invalid variant, matches
    // neither branch and gets no menu.
    if (record.metaType() == QMetaType::fromType<ResourceEntry>()) {
        add_entry(&menu, entries, QStringLiteral("Extract..."), [viewer] { viewer->extract_data(); });
        add_entry(&menu, entries, QStringLiteral("Replace..."), [viewer] { viewer->replace_resource(); });
        add_entry(&menu, entries, QStringLiteral("Delete"), [viewer] { viewer->delete_resource(); });
    } else if (record.metaType() == QMetaType::fromType<SectionEntry>()) {
        // A copy, which the closures copy again, so a running action does not depend on the tree
        // item still being there.
        const SectionEntry section = record.value<SectionEntry>();
        add_entry(&menu, entries, QStringLiteral("Extract Section..."),
                  [viewer] { viewer->extract_data(); });
        menu.addSeparator();
        QMenu* quick = menu.addMenu(QStringLiteral("Quick Actions"));
        // Takes a plain function pointer, which the static QuickActions methods fit. Submenu
        // entries go into the same map as the others, so the single lookup at the end serves both
        // menus.
        const auto quick_entry = [&](const QString& text,
                                     void (*action)(const SectionEntry&, QWidget*)) {
            add_entry(quick, entries, text, [action, section, window] { action(section, window); });
        };
        quick_entry(QStringLiteral("Calculate Hashes"), &QuickActions::calculate_section_hash);
        quick_entry(QStringLiteral("Generate YARA Rule"), &QuickActions::generate_yara_rule);
        quick_entry(QStringLiteral("Run Strings Analysis"), &QuickActions::run_strings_analysis);
        quick_entry(QStringLiteral("Convert to Shellcode"), &QuickActions::convert_to_shellcode);
        quick->addSeparator();
        quick_entry(QStringLiteral("Open with Ghidra"), &QuickActions::open_with_ghidra);
        // Offered on the executable flag alone, whatever the contains-code flag says.
        if (section.is_executable() && disassembler_available) {
            menu.addSeparator();
            add_entry(&menu, entries, QStringLiteral("Disassemble in LUMEN"),
                      [disassemble, section] { disassemble(section); });
        }
    } else {
        return;
    }

    // `position` is relative to the viewport, so the viewport does the mapping. Mapping through
    // the tree itself would be off by its frame and header.
    QAction* chosen = ui::services().exec_menu(menu, tree->viewport()->mapToGlobal(position));
    // A menu closed without a choice gives no action that is in the map, so the lookup finds
    // nothing and nothing runs.
    const auto it = entries.constFind(chosen);
    if (it != entries.constEnd()) (*it)();
}

}  // namespace lumen
