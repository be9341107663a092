// Scripted stand-in for the Qt services, for tests. Install it with
// FakeUi fake; (it installs itself and restores the Qt services on destruction).
// File dialogs take their answers from the queues in order (an empty or
// exhausted queue answers "cancelled"); everything shown is recorded.
#pragma once

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

#include "ui/ui_services.h"

namespace lumen::ui {

class FakeUi final : public UiServices {
public:
    FakeUi();
    ~FakeUi() override;

    struct FileDialogCall {
        QString kind;  // "open", "save" or "directory"
        QString caption;
        QString dir_or_name;
        QString filter;
        QWidget* parent = nullptr;
        QString selected_filter;  // the filter an open dialog started on
    };
    struct Message {
        MessageKind kind;
        QString title;
        QString text;
        QWidget* parent = nullptr;
    };
    struct Launch {
        QString program;
        QStringList arguments;
    };

    // Scripted answers.
    QStringList open_answers;
    // The filter the user ends on in each open dialog that asks for one; an
    // empty or exhausted queue leaves the starting filter.
    QStringList open_filter_answers;
    QStringList save_answers;
    QStringList directory_answers;
    QSet<QString> existing_paths;  // path_exists answers true only for these
    bool launch_succeeds = true;
    // Called for each exec_dialog with the live dialog; its return is exec's
    // result. Without a handler the dialog is rejected (0) untouched.
    std::function<int(QDialog&)> on_dialog;
    // Text of the menu action to choose, looked for in submenus too (as
    // QMenu::exec returns a submenu's action); empty chooses nothing.
    QString menu_choice;
    // Called for each exec_menu before choosing, to inspect the menu.
    std::function<void(QMenu&)> on_menu;

    // What happened.
    QList<FileDialogCall> file_dialogs;
    QList<Message> messages;
    QString clipboard;
    QList<Launch> launches;
    QStringList path_queries;
    QStringList dialog_titles;
    QList<QStringList> menus;  // texts of the actions of each menu shown (separators as "")

    // Last message, or a default-constructed one when none was shown.
    Message last_message() const;

    QString open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter) override;
    QString open_file_name_with_filter(QWidget* parent, const QString& caption, const QString& dir,
                                       const QString& filter, QString& selected_filter) override;
    QString save_file_name(QWidget* parent, const QString& caption, const QString& proposed_name,
                           const QString& filter) override;
    QString existing_directory(QWidget* parent, const QString& caption,
                               const QString& dir) override;
    void message(MessageKind kind, QWidget* parent, const QString& title,
                 const QString& text) override;
    void set_clipboard_text(const QString& text) override;
    bool start_detached(const QString& program, const QStringList& arguments) override;
    bool path_exists(const QString& path) override;
    int exec_dialog(QDialog& dialog) override;
    QAction* exec_menu(QMenu& menu, const QPoint& global_position) override;
};

}  // namespace lumen::ui
