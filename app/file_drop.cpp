#include "app/file_drop.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace lumen {

QString first_dropped_file(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) return url.toLocalFile();
    }
    return {};
}

FileDropTarget::FileDropTarget(QWidget* window, Open open)
    : QObject(window), window_(window), open_(std::move(open)) {
    window->setAcceptDrops(true);
    // On the application, so that the window hears of drops on children that
    // would take the file's name as text.
    qApp->installEventFilter(this);
}

bool FileDropTarget::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window_) return false;
    auto* drop = static_cast<QDropEvent*>(event);
    const QString path = first_dropped_file(drop->mimeData());
    if (path.isEmpty()) return false;
    drop->acceptProposedAction();
    if (type == QEvent::Drop) {
        // Opened after the drop has returned, so that the source of the drag is
        // not kept waiting by the load or by its message box.
        QTimer::singleShot(0, this, [this, path] { open_(path); });
    }
    return true;
}

}  // namespace lumen
