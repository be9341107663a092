// Painting a part of a window at once, while the GUI thread is still at work
// and no events are processed. Layouts and item views settle on later events
// (posted layout requests, the views' row layout timers); painted before
// that, the widget would be painted again once they come.
#pragma once

class QWidget;

namespace lumen {

// Delivers the pending layout requests, lays out the pending rows of every
// item view in `widget` (itself included) and paints it, so that the events
// after it paint it no more unless it changes again. Does nothing for a
// hidden widget.
void paint_now(QWidget* widget);

}  // namespace lumen
