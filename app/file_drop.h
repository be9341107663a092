// Files dropped anywhere on a window are opened there: the first local file of
// the drop, handed to a callback once the drop has finished. A drop on a child
// that takes dropped text (a search box) opens the file too.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QMimeData;
class QWidget;

namespace lumen {

// The first local file named by dragged data, or an empty text.
QString first_dropped_file(const QMimeData* data);

class FileDropTarget : public QObject {
public:
    using Open = std::function<void(const QString& path)>;

    // Watches the drag events of `window` and its children; lives as long as it.
    FileDropTarget(QWidget* window, Open open);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    Open open_;
};

}  // namespace lumen
