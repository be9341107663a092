/*
 * Carries out the UI services with real Qt dialogs, clipboard, processes and menus, and decides
 * which implementation is in force. One pointer holds the replacement, and null stands for the
 * built-in Qt object. The message helpers at the end go through the same lookup as other callers,
 * so an installed replacement receives their messages too.
 */
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPoint>
#include <QProcess>

#include "ui/ui_services.h"

namespace lumen::ui {
namespace {

// Texts of these boxes often carry names taken from the file, so they are
// always shown as plain text, never guessed to be markup.
void show_plain_box(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                    const QString& text) {
    // Built by hand because the static QMessageBox functions offer no way to set the text format.
    // It has to be set before exec, which blocks until the box is closed.
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

class QtUiServices final : public UiServices {
public:
    QString open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, caption, dir, filter);
    }
    QString open_file_name_with_filter(QWidget* parent, const QString& caption, const QString& dir,
                                       const QString& filter, QString& selected_filter) override {
        // The pointer works both ways: Qt preselects the filter named there and writes back the
        // one in use at the end.
        return QFileDialog::getOpenFileName(parent, caption, dir, filter, &selected_filter);
    }
    QString save_file_name(QWidget* parent, const QString& caption, const QString& proposed_name,
                           const QString& filter) override {
        return QFileDialog::getSaveFileName(parent, caption, proposed_name, filter);
    }
    QString existing_directory(QWidget* parent, const QString& caption,
                               const QString& dir) override {
        return QFileDialog::getExistingDirectory(parent, caption, dir);
    }
    void message(MessageKind kind, QWidget* parent, const QString& title,
                 const QString& text) override {
        switch (kind) {
            case MessageKind::Information:
                show_plain_box(QMessageBox::Information, parent, title, text);
                break;
            case MessageKind::Warning: show_plain_box(QMessageBox::Warning, parent, title, text); break;
            case MessageKind::Critical:
                show_plain_box(QMessageBox::Critical, parent, title, text);
                break;
            // The one kind not forced to plain text, so markup in its text is rendered.
            case MessageKind::About: QMessageBox::about(parent, title, text); break;
        }
    }
    void set_clipboard_text(const QString& text) override {
        QApplication::clipboard()->setText(text);
    }
    bool start_detached(const QString& program, const QStringList& arguments) override {
        return QProcess::startDetached(program, arguments);
    }
    bool path_exists(const QString& path) override { return QFileInfo::exists(path); }
    int exec_dialog(QDialog& dialog) override { return dialog.exec(); }
    QAction* exec_menu(QMenu& menu, const QPoint& global_position) override {
        return menu.exec(global_position);
    }
};

QtUiServices& qt_services() {
    // Built at the first call that needs it, so a run that always has a replacement installed
    // never creates it.
    static QtUiServices instance;
    return instance;
}

// Not owned and not guarded by a lock, so installing and using services belong on the same thread.
UiServices* installed = nullptr;

}  // namespace

// Looked up at each call, so a replacement takes effect with the next request. A reference kept
// across set_services would go on pointing to the earlier implementation.
UiServices& services() { return installed ? *installed : qt_services(); }

// The replacement must outlive its installation: pass nullptr before destroying it, or services()
// would return a dangling reference.
void set_services(UiServices* replacement) { installed = replacement; }

void information(QWidget* parent, const QString& title, const QString& text) {
    services().message(MessageKind::Information, parent, title, text);
}
void warning(QWidget* parent, const QString& title, const QString& text) {
    services().message(MessageKind::Warning, parent, title, text);
}
void critical(QWidget* parent, const QString& title, const QString& text) {
    services().message(MessageKind::Critical, parent, title, text);
}

}  // namespace lumen::ui
