#include "app/open_dialog.h"

#include <QFileInfo>

#include "ui/ui_services.h"

namespace lumen {

// "*.*" would leave out names without a dot on systems other than Windows.
const QString OPEN_FILE_FILTER = QStringLiteral("Executable Files (*.exe *.dll *.sys);;All Files (*)");

QString OpenDialogMemory::ask(QWidget* parent) {
    QString selected = filter_;
    const QString path = ui::services().open_file_name_with_filter(parent, QStringLiteral("Open PE File"),
                                                                   directory_, OPEN_FILE_FILTER, selected);
    if (path.isEmpty()) return path;
    directory_ = QFileInfo(path).absolutePath();
    filter_ = selected;
    return path;
}

}  // namespace lumen
