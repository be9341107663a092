// A one-line label that draws its text cut with "…" when it is narrower than
// the text, and shows the whole text as its tooltip then. Its minimum width is
// small, so that in a row of controls it gives way to the others.
#pragma once

#include <QLabel>

namespace lumen {

class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override;

    // The text as drawn at the label's current width.
    QString shown_text() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace lumen
