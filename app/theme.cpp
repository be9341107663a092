/*
 * Supplies the main window's style sheet text as a string.
 */
#include "app/theme.h"

namespace lumen {

QString dark_theme_style_sheet() { return QString(); }

}  // namespace lumen
