/*
 * Builds a page with a row of controls above a hex view and wires the two together. The Go button
 * and the Return key both run go_to_typed_offset, which hands the parsed offset to the view. The
 * view answers with selection_changed, and show_selection then refreshes the label and the copy
 * buttons from the view's state. The page keeps no copy of the data or the selection.
 */
#include "views/hex_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "views/flow_layout.h"
#include "views/hex_view.h"

namespace lumen {

HexPage::HexPage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // The row has no parent yet; its widgets become children of the page when addLayout adds it
    // below.
    auto* controls = new FlowLayout;
    controls->addWidget(new QLabel(QStringLiteral("Go to offset:")));
    offset_edit = new QLineEdit;
    offset_edit->setPlaceholderText(QStringLiteral("hex, e.g. 1F30"));
    offset_edit->setMaximumWidth(160);
    offset_edit->setMinimumWidth(110);
    controls->addWidget(offset_edit);
    go_button = new QPushButton(QStringLiteral("Go"));
    controls->addWidget(go_button);
    copy_hex_button = new QPushButton(QStringLiteral("Copy as Hex"));
    controls->addWidget(copy_hex_button);
    copy_text_button = new QPushButton(QStringLiteral("Copy as Text"));
    controls->addWidget(copy_text_button);
    status_label = new QLabel;
    controls->addWidget(status_label);
    layout->addLayout(controls);

    view = new HexView;
    layout->addWidget(view, 1);

    connect(go_button, &QPushButton::clicked, this, &HexPage::go_to_typed_offset);
    connect(offset_edit, &QLineEdit::returnPressed, this, &HexPage::go_to_typed_offset);
    connect(copy_hex_button, &QPushButton::clicked, view, &HexView::copy_hex);
    connect(copy_text_button, &QPushButton::clicked, view, &HexView::copy_text);
    connect(view, &HexView::selection_changed, this, &HexPage::show_selection);
    // No signal has fired yet, so this sets the first state: with no data, both copy buttons are
    // disabled and the label is empty.
    show_selection();
}

void HexPage::go_to_typed_offset() {
    QString typed = offset_edit->text().trimmed();
    if (typed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) typed = typed.mid(2);
    bool ok = false;
    const qulonglong offset = typed.toULongLong(&ok, 16);
    const qsizetype size = view->data().size();
    // The offset is compared as unsigned before it is narrowed: FFFFFFFFFFFFFFFF would otherwise
    // turn into -1. With no data the size is 0, so any number is refused here.
    if (!ok || offset >= qulonglong(size) || !view->go_to_offset(qsizetype(offset))) {
        // The empty case needs its own text because size - 1 would be -1. For 256 bytes the range
        // reads 0-FF. The message stays until the next selection change overwrites it.
        status_label->setText(size == 0 ? QStringLiteral("No data")
                                        : QStringLiteral("Not an offset in 0-%1")
                                              .arg(QString::number(size - 1, 16).toUpper()));
        return;
    }
    // Focus moves to the view so that the arrow keys continue from the byte just reached.
    view->setFocus();
}

void HexPage::show_selection() {
    const qsizetype size = view->data().size();
    const qsizetype count = view->selection_end() - view->selection_start();
    const bool any = count > 0;
    copy_hex_button->setEnabled(any);
    copy_text_button->setEnabled(any);
    if (size == 0) {
        status_label->clear();
    } else if (!any) {
        status_label->setText(QStringLiteral("%1 bytes").arg(size));
    } else {
        status_label->setText(QStringLiteral("%1 bytes, selected %2 at %3")
                                  .arg(QString::number(size), QString::number(count),
                                       QString::number(view->selection_start(), 16).toUpper()));
    }
}

}  // namespace lumen
