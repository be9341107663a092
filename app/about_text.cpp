/*
 * Builds the rich text of the About box in two steps: the caller picks the feature lines by build
 * capability, then passes them on to be escaped and set into an HTML template. Nothing is stored
 * between the two calls.
 */
#include "app/about_text.h"

#include "core/constants.h"

namespace lumen {

QStringList about_feature_lines(bool has_capstone, bool has_win32) {
    QStringList lines = {
        QStringLiteral("✓ PE Structure Browsing"),
        QStringLiteral("✓ Resource Extraction & Viewing"),
        QStringLiteral("✓ Section Analysis & Extraction"),
        QStringLiteral("✓ Comprehensive PE Info Dashboard"),
        QStringLiteral("✓ Import/Export Function Viewer"),
        QStringLiteral("✓ String Extraction & Search"),
    };
    if (has_capstone) lines.append(QStringLiteral("✓ Code Disassembly (x86/x64)"));
    if (has_win32) lines.append(QStringLiteral("✓ Resource Modification (Windows)"));
    return lines;
}

QString about_html(const QStringList& feature_lines) {
    QStringList escaped;
    // Each line is escaped before the join, so the "<br>" separators added later stay markup.
    for (const QString& line : feature_lines) escaped.append(line.toHtmlEscaped());
    // One arg() call with all the values replaces the markers in a single pass, so a "%4" inside
    // the application name would stay literal.
    return QStringLiteral("<h2>%1</h2>"
                          "<p>Version %2</p>"
                          "<p>%3</p>"
                          "<br>"
                          "<p>A professional PE (Portable Executable) analysis and modification "
                          "tool.</p>"
                          "<br>"
                          "<p><b>Features:</b></p>"
                          "<p>%4</p>"
                          "<br>"
                          "<p>For security research, reverse engineering, and software "
                          "analysis.</p>")
        .arg(APP_NAME.toHtmlEscaped(), VERSION, ORG_NAME.toHtmlEscaped(),
             escaped.join(QStringLiteral("<br>")));
}

}  // namespace lumen
