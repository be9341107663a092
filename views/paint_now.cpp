#include "views/paint_now.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEvent>
#include <QPoint>

namespace lumen {

namespace {

// Counts the layout requests the application delivers.
class LayoutRequestCounter : public QObject {
public:
    int delivered = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) ++delivered;
        return false;
    }
};

// A layout that changes asks its parent's for a new layout through a posted
// request, one level per round of posted events. Delivers the rounds until
// no request is left, so that no geometry changes after painting.
void settle_layouts() {
    LayoutRequestCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    constexpr int kMostRounds = 64;  // far deeper than any widget tree here
    for (int round = 0; round < kMostRounds; ++round) {
        counter.delivered = 0;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (counter.delivered == 0) break;
    }
    QCoreApplication::instance()->removeEventFilter(&counter);
}

// A view's geometry queries run the layout of rows it has scheduled, and
// cancel its timer.
void lay_out_pending_rows(QAbstractItemView* view) {
    if (view->isVisible()) view->indexAt(QPoint());
}

}  // namespace

void paint_now(QWidget* widget) {
    if (!widget->isVisible()) return;
    settle_layouts();
    if (auto* view = qobject_cast<QAbstractItemView*>(widget)) lay_out_pending_rows(view);
    for (QAbstractItemView* view : widget->findChildren<QAbstractItemView*>()) lay_out_pending_rows(view);
    widget->repaint();
}

}  // namespace lumen
