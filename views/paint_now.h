// Painting a part of a window at once, while the GUI thread is still at work
// and no events are processed. Item views lay out new rows on their next
// timer; painted before that, they would paint again once it fires.
#pragma once

class QWidget;

namespace lumen {

// Lays out the pending rows of every item view in `widget` (itself
// included) and paints it, so that the events after it paint it no more
// unless it changes again. Does nothing for a hidden widget.
void paint_now(QWidget* widget);

}  // namespace lumen
