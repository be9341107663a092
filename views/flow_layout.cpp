/*
 * Lays items out from left to right and wraps them onto further rows when the width runs out.
 * arrange() serves both measuring and placing: heightForWidth() uses it as a dry run and
 * setGeometry() lets it move the items, so the height asked for and the rows laid out follow the
 * same rules. The layout owns its items until takeAt() hands them out.
 */
#include "views/flow_layout.h"

#include <QSpacerItem>
#include <QWidget>
#include <algorithm>

namespace lumen {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), spacing_(spacing) {
    if (!parent) setContentsMargins(0, 0, 0, 0);
}

// takeAt() returns null once the list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

void FlowLayout::addStretch() { addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum)); }

int FlowLayout::count() const { return int(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    // Qt walks a layout by index until it gets null, so an index out of range is a normal call
    // here.
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), true); }

QSize FlowLayout::minimumSize() const {
    // As narrow as the widest item: everything else wraps.
    QSize size;
    for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // Everything on one row.
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        width += hint.width() + (width > 0 ? spacing_ : 0);
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, false);
}

int FlowLayout::arrange(const QRect& rect, bool test_only) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    int y = area.y();
    int row_height = 0;
    // The items of the current row, placed once the row is complete: they
    // share its height, and those after a stretch move to its right end.
    struct Placed {
        QLayoutItem* item;
        int x;
        int width;
        bool after_stretch;
    };
    QList<Placed> row;
    bool stretch_seen = false;
    const auto finish_row = [&] {
        if (!test_only && !row.isEmpty()) {
            // With an area 300 wide and spacing 6, items of 100 and 80 use 186 and leave 114. If a
            // stretch stands between them, the second moves from 106 to 220 and ends at the right
            // edge.
            const int used = row.last().x + row.last().width - area.x();
            const int left = std::max(0, area.width() - used);
            // What is left of the row goes to the items that expand, else
            // before the items after a stretch; a row made only of those stays at the left.
            int expanding = 0;
            for (const Placed& p : row) expanding += (p.item->expandingDirections() & Qt::Horizontal) ? 1 : 0;
            int shift = 0;
            for (const Placed& p : row) {
                int width = p.width;
                if (expanding > 0 && (p.item->expandingDirections() & Qt::Horizontal)) {
                    // Growth stops at the item's maximum width, but the item never gets less than
                    // the width it already has.
                    width = std::min(width + left / expanding, std::max(width, p.item->maximumSize().width()));
                } else if (expanding == 0 && p.after_stretch && !row.first().after_stretch) {
                    shift = left;
                }
                const QSize hint = p.item->sizeHint();
                const int h = std::min(row_height, std::max(hint.height(), p.item->minimumSize().height()));
                p.item->setGeometry(QRect(p.x + shift, y + (row_height - h) / 2, width, h));
                // The items further right move along by what this one gained.
                if (width > p.width) shift += width - p.width;
            }
        }
        row.clear();
    };
    for (QLayoutItem* item : items_) {
        if (item->spacerItem()) {
            // This is never reset, so the rows that follow hold only items after a stretch and
            // stay at the left.
            stretch_seen = true;
            continue;
        }
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        const int width = std::min(hint.width(), area.width());
        // The first item of a row is placed without this test, so an item as wide as the area
        // leaves no empty row.
        if (!row.isEmpty() && x + width > area.x() + area.width()) {
            finish_row();
            x = area.x();
            y += row_height + spacing_;
            row_height = 0;
        }
        row.append({item, x, width, stretch_seen});
        x += width + spacing_;
        row_height = std::max(row_height, hint.height());
    }
    finish_row();
    // Subtracting rect.y() makes the result a height wherever the layout sits; the top margin is
    // already part of y.
    return y + row_height - rect.y() + m.bottom();
}

}  // namespace lumen
