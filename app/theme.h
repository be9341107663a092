// The window's dark green-on-black style sheet.
#pragma once

#include <QString>

namespace lumen {

QString dark_theme_style_sheet();

}  // namespace lumen
