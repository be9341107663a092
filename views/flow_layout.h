// A row of controls that wraps onto further rows when it is narrower than
// its items, instead of squeezing or clipping them. Items keep their size
// hints; what is left of a row goes to its items that expand sideways (a
// line edit), or else to a stretch (addStretch) before the items after it.
#pragma once

#include <QLayout>
#include <QList>

namespace lumen {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    // A spacer that widens to the end of its row, so later items start a row.
    void addStretch();
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items out in `rect` (placing them unless `test_only`); the height used.
    int arrange(const QRect& rect, bool test_only) const;

    QList<QLayoutItem*> items_;
    int spacing_;
};

}  // namespace lumen
