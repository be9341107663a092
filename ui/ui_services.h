// The seam between widgets and the outside world. Widgets never call
// QFileDialog, QMessageBox, QClipboard, QProcess or QMenu::exec directly: they
// go through services(), which tests replace with the scripted FakeUi.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;
class QDialog;
class QMenu;
class QAction;
class QPoint;

namespace lumen::ui {

enum class MessageKind { Information, Warning, Critical, About };

class UiServices {
public:
    virtual ~UiServices() = default;

    // File dialogs return the chosen path, or an empty string when cancelled.
    virtual QString open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter) = 0;
    virtual QString save_file_name(QWidget* parent, const QString& caption,
                                   const QString& proposed_name, const QString& filter) = 0;
    // As open_file_name, starting on `selected_filter` (one of `filter`'s,
    // or empty for the first) and leaving there the filter the user chose.
    virtual QString open_file_name_with_filter(QWidget* parent, const QString& caption, const QString& dir,
                                               const QString& filter, QString& selected_filter) {
        (void)selected_filter;
        return open_file_name(parent, caption, dir, filter);
    }
    virtual QString existing_directory(QWidget* parent, const QString& caption,
                                       const QString& dir) = 0;

    // Modal message box; About is QMessageBox::about (rich text).
    virtual void message(MessageKind kind, QWidget* parent, const QString& title,
                         const QString& text) = 0;

    virtual void set_clipboard_text(const QString& text) = 0;

    // Starts `program` as an independent process; true when it started.
    virtual bool start_detached(const QString& program, const QStringList& arguments) = 0;

    virtual bool path_exists(const QString& path) = 0;

    // Runs a modal dialog built by the caller; returns QDialog::exec's result.
    virtual int exec_dialog(QDialog& dialog) = 0;

    // Pops up a menu at a global position; returns the chosen action or null.
    virtual QAction* exec_menu(QMenu& menu, const QPoint& global_position) = 0;
};

// The services in force: the Qt implementation unless a test installed another.
UiServices& services();
// Installs `replacement` (not owned); nullptr restores the Qt implementation.
void set_services(UiServices* replacement);

// Convenience wrappers over services().message().
void information(QWidget* parent, const QString& title, const QString& text);
void warning(QWidget* parent, const QString& title, const QString& text);
void critical(QWidget* parent, const QString& title, const QString& text);

}  // namespace lumen::ui
