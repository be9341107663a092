// The About box's rich text.
#pragma once

#include <QString>
#include <QStringList>

namespace lumen {

// The feature lines, each "✓ ..."; two of them depend on what the build has.
QStringList about_feature_lines(bool has_capstone, bool has_win32);

// Heading, version, organisation, description and the feature lines as rich text.
QString about_html(const QStringList& feature_lines);

}  // namespace lumen
