// The entropy map: block entropy over the whole file drawn with QPainter,
// the sections' file ranges marked and named, the overlay shaded. Hovering
// shows the offset, the block's entropy and the section under the pointer.
#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "analysis/entropy_map.h"

namespace lumen {

class EntropyPlot : public QWidget {
    Q_OBJECT
public:
    explicit EntropyPlot(QWidget* parent = nullptr);

    // Shows `map`; a map without blocks shows an empty plot.
    void set_map(const EntropyMap& map);
    const EntropyMap& map() const { return map_; }

    // What hovering at x (widget coordinates) shows; empty off the plot or without data.
    QString hover_text_at(int x) const;
    // The text of the last hover, as the tool tip shows it.
    QString hover_text() const { return hover_text_; }

    // Where the sections' names are drawn under the plot: each name on the
    // first of the label rows where it overlaps no other and stays inside the
    // widget; a name that fits nowhere is left to the hover text.
    struct SectionLabel {
        QString name;
        QRectF rect;
    };
    QList<SectionLabel> section_labels() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRectF plot_area() const;
    double x_of(uint64_t offset) const;

    EntropyMap map_;
    QString hover_text_;
};

}  // namespace lumen
