// The window's dark green-on-black style sheet and the structure tree's own sheet.
#pragma once

#include <QString>

namespace lumen {

// Set once on the main window; dialogs and message boxes parented to it inherit it.
QString dark_theme_style_sheet();

// The structure tree's own sheet; being set on the tree itself, it wins over the window's.
QString structure_tree_style_sheet();

}  // namespace lumen
