/*
 * Binds keys to the main window's actions and adds key names to toolbar tooltips. The window is
 * both parent of each shortcut and context of its connection, so they end with it. Toolbars must
 * be filled before the call, as the tooltips go to the actions present at that moment.
 */
#include "app/window_shortcuts.h"

#include <QAction>
#include <QKeySequence>
#include <QShortcut>
#include <QTabWidget>
#include <QToolBar>
#include <utility>

#include "app/lumen_window.h"

namespace lumen {

void install_window_shortcuts(LumenWindow& window) {
    LumenWindow* target = &window;
    auto add = [target](const QKeySequence& keys, auto action) {
        auto* shortcut = new QShortcut(keys, target);
        QObject::connect(shortcut, &QShortcut::activated, target, action);
    };
    add(QKeySequence(Qt::CTRL | Qt::Key_O), [target] { target->open_file(); });
    add(QKeySequence(Qt::CTRL | Qt::Key_W), [target] { target->close_file(); });
    add(QKeySequence(Qt::CTRL | Qt::Key_Q), [target] { target->close(); });
    add(QKeySequence(Qt::Key_F1), [target] { target->show_about(); });
    // Digit key codes are consecutive, so tab 0 gets Ctrl+1 and tab 8 Ctrl+9; a tenth tab would
    // get no key.
    for (int tab = 0; tab < 9 && tab < LumenWindow::kTabCount; ++tab) {
        add(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + tab)),
            [target, tab] { target->right_tabs->setCurrentIndex(tab); });
    }
    // The toolbar's buttons name their keys in their tooltips.
    const QList<std::pair<QString, QString>> keys{{QStringLiteral("Open PE File"), QStringLiteral("Ctrl+O")},
                                                 {QStringLiteral("Close"), QStringLiteral("Ctrl+W")},
                                                 {QStringLiteral("About"), QStringLiteral("F1")}};
    for (QToolBar* toolbar : target->findChildren<QToolBar*>()) {
        // Actions are matched by their exact text: renaming a button means changing the list above
        // too.
        for (QAction* action : toolbar->actions()) {
            for (const auto& [text, key] : keys)
                if (action->text() == text) action->setToolTip(QStringLiteral("%1 (%2)").arg(text, key));
        }
    }
}

}  // namespace lumen
