/*
 * Shows signature results as selectable, read-only text with a button that copies all of it.
 * show_trust is the one entry point after construction and replaces the whole text on each call.
 */
#include "views/signatures_box.h"

#include <QFont>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "ui/ui_services.h"
#include "views/insights_text.h"
#include "views/signatures_text.h"

namespace lumen {

SignaturesBox::SignaturesBox(QWidget* parent) : QGroupBox(QStringLiteral("Signatures"), parent) {
    // Laid out as the tab's other boxes: the text on the left, "Copy" at the top right.
    auto* layout = new QHBoxLayout(this);
    text = new QPlainTextEdit;
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(QFont(QStringLiteral("Courier"), 9));
    const QFontMetrics metrics(text->font());
    // Room for 16 lines plus frame and document margin on both sides: with a line spacing of 15, a
    // frame of 1 and a margin of 4 that is 240 + 2 + 8 + 4 = 254 pixels.
    text->setMinimumHeight(metrics.lineSpacing() * 16 + 2 * text->frameWidth() +
                           2 * int(text->document()->documentMargin()) + 4);
    layout->addWidget(text, 1);
    copy_button = new QPushButton(QStringLiteral("Copy"));
    copy_button->setEnabled(false);
    layout->addWidget(copy_button, 0, Qt::AlignTop);
    connect(copy_button, &QPushButton::clicked, this,
            [this] { ui::services().set_clipboard_text(text->toPlainText()); });
}

// A result wins over `pending`. Copy is enabled only for a result, so the placeholder text cannot
// reach the clipboard through it.
void SignaturesBox::show_trust(const std::optional<SignatureTrust>& trust, bool pending) {
    if (trust) text->setPlainText(signatures_text(*trust));
    else if (pending) text->setPlainText(being_computed_text());
    else text->clear();
    copy_button->setEnabled(bool(trust));
}

}  // namespace lumen
