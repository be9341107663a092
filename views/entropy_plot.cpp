/*
 * Paints a file's block entropy as a step line over its sections and overlay, and tells what lies
 * under the pointer. set_map() stores the data that painting, the labels and the hover text read.
 * plot_area() and x_of() turn file offsets into widget coordinates for the drawing and the labels,
 * and hover_text_at() goes the other way. Positions are worked out from the widget's current size
 * at each call, so a resize leaves nothing stale.
 */
#include "views/entropy_plot.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "core/format.h"
#include "views/insights_text.h"

namespace lumen {
namespace {

// The theme's colours: green on near-black.
const QColor kBackground(0x0a, 0x0a, 0x0a);
const QColor kInk(0x00, 0xff, 0x00);
const QColor kGrid(0x00, 0x44, 0x00);
const QColor kSectionBand(0x00, 0x33, 0x00, 110);
const QColor kOverlay(0x80, 0x80, 0x80, 90);
const QColor kWarning(0xff, 0x55, 0x00);

constexpr double kLeft = 34, kRight = 8, kTop = 8, kBottom = 36;
constexpr double kMaxEntropy = 8.0;

}  // namespace

EntropyPlot::EntropyPlot(QWidget* parent) : QWidget(parent) {
    // Without tracking, move events come only while a button is held, and plain hovering would
    // show nothing.
    setMouseTracking(true);
    setMinimumHeight(200);
}

void EntropyPlot::set_map(const EntropyMap& map) {
    map_ = map;
    // The old text describes the previous map, so it is dropped until the next mouse move.
    hover_text_.clear();
    update();
}

QRectF EntropyPlot::plot_area() const {
    // The lower bound of 1 keeps the area from turning empty or negative in a tiny widget;
    // hover_text_at() divides by its width.
    return QRectF(kLeft, kTop, std::max(1.0, width() - kLeft - kRight), std::max(1.0, height() - kTop - kBottom));
}

double EntropyPlot::x_of(uint64_t offset) const {
    const QRectF area = plot_area();
    if (map_.file_size == 0) return area.left();
    // Offsets past the end are clamped to the right edge. In a widget 442 wide the area is 400
    // wide, so offset 250 of a 1000-byte file lands at 34 + 400 * 0.25 = 134.
    return area.left() + area.width() * double(std::min(offset, map_.file_size)) / double(map_.file_size);
}

void EntropyPlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    const QRectF area = plot_area();

    // Axis and grid: entropy 0 to 8 bits per byte.
    p.setPen(kGrid);
    for (int e = 0; e <= 8; e += 2) {
        const double y = area.bottom() - area.height() * e / kMaxEntropy;
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(kInk);
        p.drawText(QRectF(0, y - 8, kLeft - 4, 16), Qt::AlignRight | Qt::AlignVCenter, QString::number(e));
        p.setPen(kGrid);
    }
    if (map_.file_size == 0) return;
    if (map_.blocks.isEmpty()) {  // a file always has blocks once they are counted
        p.setPen(kInk);
        p.drawText(area, Qt::AlignCenter, being_computed_text());
        return;
    }

    // Sections: a band over each file range, named underneath where the name has room.
    for (const SectionEntropy& s : map_.sections) {
        if (s.raw_size == 0) continue;
        const double x0 = x_of(s.raw_offset), x1 = x_of(s.raw_offset + s.raw_size);
        // At least one pixel wide, so that a tiny section in a large file stays visible.
        p.fillRect(QRectF(x0, area.top(), std::max(1.0, x1 - x0), area.height()), kSectionBand);
        p.setPen(s.writable_executable ? kWarning : kGrid);
        p.drawLine(QPointF(x0, area.top()), QPointF(x0, area.bottom() + 4));
    }
    const QList<SectionLabel> labels = section_labels();
    for (const SectionLabel& label : labels) {
        const auto section = std::find_if(map_.sections.cbegin(), map_.sections.cend(),
                                          [&](const SectionEntropy& s) { return s.name == label.name; });
        p.setPen(section != map_.sections.cend() && section->writable_executable ? kWarning : kInk);
        p.drawText(label.rect, Qt::AlignLeft | Qt::AlignVCenter, label.name);
    }
    if (map_.overlay) {
        const double x0 = x_of(map_.overlay->offset), x1 = x_of(map_.overlay->offset + map_.overlay->size);
        p.fillRect(QRectF(x0, area.top(), std::max(1.0, x1 - x0), area.height()), QBrush(kOverlay, Qt::BDiagPattern));
        p.setPen(kInk);
        p.drawText(QRectF(x0 + 2, area.top(), std::max(0.0, x1 - x0), 14), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("overlay"));
    }

    // The entropy of each block, as a filled step line.
    QPainterPath line;
    for (qsizetype i = 0; i < map_.blocks.size(); ++i) {
        const uint64_t start = uint64_t(i) * map_.block_size;
        const double y = area.bottom() - area.height() * std::clamp(map_.blocks[i], 0.0, kMaxEntropy) / kMaxEntropy;
        // The last block may reach past the end of the file; x_of() clamps it, so the line ends at
        // the right edge.
        const QPointF a(x_of(start), y), b(x_of(start + map_.block_size), y);
        if (i == 0) line.moveTo(a);
        else line.lineTo(a);
        line.lineTo(b);
    }
    // The fill is a copy closed along the baseline. The line itself stays open, so stroking it
    // draws no outline along the bottom and the sides.
    QPainterPath fill = line;
    fill.lineTo(line.currentPosition().x(), area.bottom());
    fill.lineTo(area.left(), area.bottom());
    fill.closeSubpath();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(fill, QColor(0x00, 0xff, 0x00, 50));
    p.setPen(QPen(kInk, 1.5));
    p.drawPath(line);
}

QList<EntropyPlot::SectionLabel> EntropyPlot::section_labels() const {
    QList<SectionLabel> labels;
    if (map_.file_size == 0 || map_.blocks.isEmpty()) return labels;
    const QRectF area = plot_area();
    const QFontMetricsF metrics(font());
    // As many rows of one line each as the space under the plot holds, at least one.
    const double row_height = std::ceil(metrics.height());
    const double top = area.bottom() + 3;
    // In a widget 200 high the plot ends at 164 and the labels start at 167, which leaves 33
    // pixels: two rows at a line height of 15.
    const int rows = std::max(1, int((height() - top) / row_height));
    QList<double> row_end(rows, -1e9);
    for (const SectionEntropy& s : map_.sections) {
        if (s.raw_size == 0) continue;
        const double x0 = x_of(s.raw_offset);
        const double text_width = std::ceil(metrics.horizontalAdvance(s.name)) + 6;
        for (int row = 0; row < rows; ++row) {
            // A row is refused when the name last placed in it reaches past x0 or the text would
            // leave the widget. When every row refuses, the section gets no label.
            if (x0 < row_end[row] || x0 + text_width > width()) continue;
            labels.append({s.name, QRectF(x0 + 2, top + row * row_height, text_width - 2, row_height)});
            row_end[row] = x0 + text_width;
            break;
        }
    }
    return labels;
}

QString EntropyPlot::hover_text_at(int x) const {
    const QRectF area = plot_area();
    if (map_.file_size == 0 || map_.blocks.isEmpty() || x < area.left() || x > area.right()) return {};
    const double fraction = (x - area.left()) / area.width();
    // At the right edge the fraction is 1 and would give the file size itself, one past the last
    // byte: 1000 becomes 999 in a 1000-byte file.
    const uint64_t offset = std::min<uint64_t>(uint64_t(fraction * double(map_.file_size)), map_.file_size - 1);
    const qsizetype block = map_.block_at(offset);
    if (block < 0) return {};
    QString where;
    uint64_t first_section = map_.file_size;
    for (const SectionEntropy& s : map_.sections) {
        if (s.raw_size > 0) first_section = std::min(first_section, s.raw_offset);
        // The first section holding the offset gives the name. Subtracting after the >= test
        // cannot wrap around, whereas adding offset and size could.
        if (where.isEmpty() && offset >= s.raw_offset && offset - s.raw_offset < s.raw_size) where = s.name;
    }
    // The overlay takes precedence over a section found above.
    if (map_.overlay && offset >= map_.overlay->offset) where = QStringLiteral("overlay");
    if (where.isEmpty()) where = offset < first_section ? QStringLiteral("headers") : QStringLiteral("no section");
    return QStringLiteral("offset %1: entropy %2 (block at %3, %4)")
        .arg(hex_address(offset), fixed_decimals(map_.blocks[block], 2),
             hex_address(uint64_t(block) * map_.block_size), where);
}

void EntropyPlot::mouseMoveEvent(QMouseEvent* event) {
    hover_text_ = hover_text_at(int(event->position().x()));
    if (hover_text_.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(event->globalPosition().toPoint(), hover_text_, this);
    QWidget::mouseMoveEvent(event);
}

void EntropyPlot::leaveEvent(QEvent* event) {
    hover_text_.clear();
    QToolTip::hideText();
    QWidget::leaveEvent(event);
}

}  // namespace lumen
