/*
 * Keeps the path a result came from and the path now open, and rebuilds the whole line from them
 * in refresh. Each setter stores its values and then calls refresh, so source and current file may
 * be set in either order.
 */
#include "views/result_source_label.h"

#include <QFileInfo>

namespace lumen {
namespace {

const QString CURRENT_STYLE = QStringLiteral("color: #888;");
const QString STALE_STYLE = QStringLiteral("color: #ffaa00; font-weight: bold;");

}  // namespace

ResultSourceLabel::ResultSourceLabel(const QString& what, QWidget* parent) : QLabel(parent), what_(what) {
    // File and section names come from outside: never read as markup.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    hide();
}

void ResultSourceLabel::set_source(const QString& path, const QString& detail) {
    source_ = path;
    detail_ = detail;
    has_source_ = true;
    refresh();
}

void ResultSourceLabel::clear_source() {
    has_source_ = false;
    source_.clear();
    detail_.clear();
    refresh();
}

void ResultSourceLabel::set_current_file(const QString& path) {
    current_ = path;
    refresh();
}

// Compares the paths as plain strings; without a result the line is not stale, whatever file is
// open.
bool ResultSourceLabel::is_stale() const { return has_source_ && source_ != current_; }

void ResultSourceLabel::refresh() {
    if (!has_source_) {
        clear();
        setToolTip(QString());
        hide();
        return;
    }
    QStringList parts;
    if (!source_.isEmpty()) parts.append(QFileInfo(source_).fileName());
    if (!detail_.isEmpty()) parts.append(detail_);
    // "Listing of", "/tmp/a.exe" and "section .text" give "Listing of a.exe, section .text"; the
    // full path goes into the tooltip.
    QString text = what_ + QLatin1Char(' ') + parts.join(QStringLiteral(", "));
    if (is_stale()) {
        text += current_.isEmpty()
                    ? QStringLiteral(" - from a previously loaded file; no file is open")
                    : QStringLiteral(" - from a previously loaded file; %1 is open now").arg(QFileInfo(current_).fileName());
    }
    setText(text);
    setToolTip(source_);
    const QString style = is_stale() ? STALE_STYLE : CURRENT_STYLE;
    // Setting a style sheet makes Qt restyle the widget, so an unchanged one is not set again.
    if (styleSheet() != style) setStyleSheet(style);
    show();
}

void tell_current_file(QWidget* root, const QString& path) {
    for (ResultSourceLabel* label : root->findChildren<ResultSourceLabel*>()) label->set_current_file(path);
}

}  // namespace lumen
