/*
 * Registers the process's identity with the Windows shell and gives a window its icon. Neither
 * function reports failure to its caller.
 */
#include "app/windows_shell.h"

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <string>

namespace lumen {

void set_taskbar_identity() {
    const HRESULT result =
        SetCurrentProcessExplicitAppUserModelID(L"BrackenfoldSoftware.LumenOfEmbers.1.0");
    if (FAILED(result)) {
        std::printf("Icon setup error: HRESULT 0x%08lX\n", static_cast<unsigned long>(result));
        std::fflush(stdout);
    }
}

void set_window_icon_from_executable(QWidget& window) {
    // winId() creates the native window if there is none yet, so this also works before the window
    // is shown.
    const HWND handle = reinterpret_cast<HWND>(window.winId());
    const std::wstring executable = QCoreApplication::applicationFilePath().toStdWString();
    const HICON icon = ExtractIconW(nullptr, executable.c_str(), 0);
    if (icon == nullptr || reinterpret_cast<UINT_PTR>(icon) == 1) return;  // 1: not an executable
    // The message passes the handle, not a copy, so the icon must stay alive while the window uses
    // it.
    SendMessageW(handle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    SendMessageW(handle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    UpdateWindow(handle);
}

}  // namespace lumen
#endif
