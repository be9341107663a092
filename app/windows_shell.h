// Windows shell integration: taskbar identity and the window icon taken from
// the program's executable. Built on Windows only.
#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <QWidget>

namespace lumen {

// Sets the process's explicit application user model ID.
void set_taskbar_identity();

// Sends the executable's first icon to `window` as its small and big icon.
void set_window_icon_from_executable(QWidget& window);

}  // namespace lumen
#endif
