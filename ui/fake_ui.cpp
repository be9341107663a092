/*
 * Stands in for the user and the desktop in tests: each call is recorded first and then answered
 * from values the test set beforehand. Queued answers are used up one per call, while flags,
 * handlers and the menu choice stay until changed. The object puts itself in force through
 * set_services, so code that calls services() reaches it without being passed a reference.
 */
#include "ui/fake_ui.h"

#include <QAction>
#include <QDialog>
#include <QMenu>

namespace lumen::ui {
namespace {

// An empty string is what a cancelled dialog returns, so an exhausted queue needs no separate
// signal.
QString take_first(QStringList& queue) { return queue.isEmpty() ? QString() : queue.takeFirst(); }

// The first non-separator action with `text` in `menu` or, depth first, its submenus.
QAction* find_action(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) continue;
        // An entry is compared before its submenu is entered, so an entry that opens a submenu can
        // be chosen itself. The whole text counts, including any ampersand that marks a shortcut.
        if (action->text() == text) return action;
        if (QMenu* submenu = action->menu()) {
            if (QAction* inner = find_action(*submenu, text)) return inner;
        }
    }
    return nullptr;
}

}  // namespace

FakeUi::FakeUi() { set_services(this); }

// Restores the Qt services, not whatever was installed before, so after a nested fake ends the
// outer one is no longer in force.
FakeUi::~FakeUi() { set_services(nullptr); }

FakeUi::Message FakeUi::last_message() const {
    return messages.isEmpty() ? Message{MessageKind::Information, {}, {}, nullptr} : messages.last();
}

QString FakeUi::open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                               const QString& filter) {
    file_dialogs.append({QStringLiteral("open"), caption, dir, filter, parent, QString()});
    return take_first(open_answers);
}

QString FakeUi::open_file_name_with_filter(QWidget* parent, const QString& caption, const QString& dir,
                                           const QString& filter, QString& selected_filter) {
    // Recorded before selected_filter is overwritten, so the log keeps the filter the dialog
    // started on.
    file_dialogs.append({QStringLiteral("open"), caption, dir, filter, parent, selected_filter});
    // Taken even when the path answer means cancelled, so the two queues advance together over
    // calls of this method.
    const QString chosen = take_first(open_filter_answers);
    if (!chosen.isEmpty()) selected_filter = chosen;
    return take_first(open_answers);
}

QString FakeUi::save_file_name(QWidget* parent, const QString& caption,
                               const QString& proposed_name, const QString& filter) {
    file_dialogs.append({QStringLiteral("save"), caption, proposed_name, filter, parent, QString()});
    return take_first(save_answers);
}

QString FakeUi::existing_directory(QWidget* parent, const QString& caption, const QString& dir) {
    file_dialogs.append({QStringLiteral("directory"), caption, dir, QString(), parent, QString()});
    return take_first(directory_answers);
}

void FakeUi::message(MessageKind kind, QWidget* parent, const QString& title,
                     const QString& text) {
    messages.append({kind, title, text, parent});
}

void FakeUi::set_clipboard_text(const QString& text) { clipboard = text; }

bool FakeUi::start_detached(const QString& program, const QStringList& arguments) {
    launches.append({program, arguments});
    return launch_succeeds;
}

bool FakeUi::path_exists(const QString& path) {
    path_queries.append(path);
    return existing_paths.contains(path);
}

int FakeUi::exec_dialog(QDialog& dialog) {
    dialog_titles.append(dialog.windowTitle());
    return on_dialog ? on_dialog(dialog) : 0;
}

QAction* FakeUi::exec_menu(QMenu& menu, const QPoint&) {
    QStringList texts;
    // Only the top level is recorded, and before on_menu runs, so changes made by that handler do
    // not show in the log.
    for (QAction* action : menu.actions()) texts.append(action->isSeparator() ? QString() : action->text());
    menus.append(texts);
    if (on_menu) on_menu(menu);
    // Read after on_menu, which may therefore still set the choice. Without this check an action
    // with an empty text would match.
    if (menu_choice.isEmpty()) return nullptr;
    return find_action(menu, menu_choice);
}

}  // namespace lumen::ui
