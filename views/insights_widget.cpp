#include "views/insights_widget.h"

#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>
#include <functional>

#include "model/format.h"
#include "ui/ui_services.h"
#include "views/entropy_plot.h"
#include "views/insights_text.h"

namespace lumen {
namespace {

using GroupText = std::function<QString(const Insights&)>;

// A titled box whose header row ends in a "Copy" button; returns its layout.
QVBoxLayout* add_box(QVBoxLayout* parent, const QString& title, QPushButton*& copy) {
    auto* box = new QGroupBox(title);
    auto* layout = new QVBoxLayout(box);
    auto* header = new QHBoxLayout;
    header->addStretch();
    copy = new QPushButton(QStringLiteral("Copy"));
    copy->setEnabled(false);
    header->addWidget(copy);
    layout->addLayout(header);
    parent->addWidget(box);
    return layout;
}

QPlainTextEdit* add_text(QVBoxLayout* layout, int height) {
    auto* text = new QPlainTextEdit;
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(QFont(QStringLiteral("Courier"), 9));
    text->setMinimumHeight(height);
    layout->addWidget(text);
    return text;
}

}  // namespace

InsightsWidget::InsightsWidget(QWidget* parent) : QWidget(parent) { setup_ui(); }

void InsightsWidget::setup_ui() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    scroll->setWidget(content);

    // Each box's text and what its Copy button takes.
    const QList<std::pair<QString, GroupText>> boxes = {
        {QStringLiteral("Fingerprints"), lumen::fingerprints_text},
        {QStringLiteral("Build"), lumen::build_text},
        {QStringLiteral("Version and manifest"), version_manifest_text},
        {QStringLiteral("Entropy map"), entropy_text},
        {QStringLiteral("Suspicious strings"), suspicious_strings_text},
        {QStringLiteral("Loader notes"), loader_notes_text},
    };
    QList<QPlainTextEdit**> texts = {&fingerprints_text, &build_text, &version_text, nullptr, &strings_text,
                                     &notes_text};
    const QList<int> heights = {100, 220, 200, 0, 260, 120};
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        QPushButton* copy = nullptr;
        QVBoxLayout* box = add_box(layout, boxes[i].first, copy);
        copy_buttons.append(copy);
        const GroupText text_of = boxes[i].second;
        connect(copy, &QPushButton::clicked, this, [this, text_of] {
            if (insights_) ui::services().set_clipboard_text(text_of(*insights_));
        });
        if (texts[i]) {
            *texts[i] = add_text(box, heights[i]);
            continue;
        }
        auto* row = new QHBoxLayout;
        entropy_plot = new EntropyPlot;
        row->addWidget(entropy_plot, 3);
        section_table = new QTableWidget(0, 4);
        section_table->setHorizontalHeaderLabels(
            {QStringLiteral("Name"), QStringLiteral("Raw range"), QStringLiteral("Entropy"), QStringLiteral("Warning")});
        section_table->verticalHeader()->setVisible(false);
        section_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        section_table->horizontalHeader()->setStretchLastSection(true);
        section_table->setMinimumHeight(200);
        row->addWidget(section_table, 2);
        box->addLayout(row);
    }
    layout->addStretch();
}

void InsightsWidget::show_sections(const QList<SectionEntropy>& sections) {
    section_table->setRowCount(int(sections.size()));
    for (int i = 0; i < int(sections.size()); ++i) {
        const SectionEntropy& s = sections[i];
        const QStringList cells = {s.name, raw_range_text(s.raw_offset, s.raw_size), fixed_decimals(s.entropy, 2),
                                   s.writable_executable ? QStringLiteral("\u26A0 writable and executable") : QString()};
        for (int c = 0; c < cells.size(); ++c) section_table->setItem(i, c, new QTableWidgetItem(cells[c]));
    }
    section_table->resizeColumnsToContents();
}

void InsightsWidget::display_insights(const std::optional<Insights>& insights) {
    insights_ = insights;
    for (QPushButton* copy : copy_buttons) copy->setEnabled(bool(insights));
    if (!insights) {
        for (QPlainTextEdit* text : {fingerprints_text, build_text, version_text, strings_text, notes_text}) text->clear();
        entropy_plot->set_map({});
        section_table->setRowCount(0);
        return;
    }
    fingerprints_text->setPlainText(lumen::fingerprints_text(*insights));
    build_text->setPlainText(lumen::build_text(*insights));
    version_text->setPlainText(version_manifest_text(*insights));
    entropy_plot->set_map(insights->entropy);
    show_sections(insights->entropy.sections);
    strings_text->setPlainText(suspicious_strings_text(*insights));
    notes_text->setPlainText(loader_notes_text(*insights));
}

}  // namespace lumen
