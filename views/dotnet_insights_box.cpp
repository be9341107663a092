/*
 * Turns the analysis results of a file into a plain-text .NET summary and shows it in a read-only
 * box with a copy button. The free function builds the text, and display() keeps that text in
 * shown_, which feeds both the view and the clipboard. Passing null to display() blanks the box
 * and disables copying.
 */
#include "views/dotnet_insights_box.h"

#include <QFont>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "analysis/dotnet_summary.h"
#include "analysis/typeref_hash.h"
#include "ui/ui_services.h"

namespace lumen {

QString dotnet_insights_text(const Insights& insights) {
    // All three tests are needed, in this order: the analysis can lack a .NET part, the file can
    // be native, and a managed file's metadata can be absent. The rest of the function reads md
    // without checking again.
    if (!insights.dotnet || !insights.dotnet->managed() || !insights.dotnet->metadata().present)
        return QStringLiteral("Not a .NET assembly");
    const dotnet::Metadata& md = insights.dotnet->metadata();
    QStringList lines;
    lines << QStringLiteral("Runtime: %1").arg(dotnet_runtime_text(md));
    const QStringList flags = clr_flag_names(md);
    lines << QStringLiteral("Flags: %1").arg(flags.isEmpty() ? QStringLiteral("none") : flags.join(QStringLiteral(", ")));
    const QString identity = assembly_identity_text(md);
    lines << QStringLiteral("Assembly: %1").arg(identity.isEmpty() ? QStringLiteral("(none: a module)") : identity);
    const QString trh = typeref_hash(md);
    lines << QStringLiteral("TypeRef hash: %1").arg(trh.isEmpty() ? QStringLiteral("(no TypeRef rows)") : trh);
    lines << QStringLiteral("Counts: %1 types, %2 methods, %3 assembly references, %4 member references, "
                            "%5 P/Invoke, %6 resources, %7 user strings")
                 .arg(md.types.size())
                 .arg(md.methods.size())
                 .arg(md.assembly_refs.size())
                 .arg(md.member_refs.size())
                 .arg(md.pinvokes.size())
                 .arg(md.resources.size())
                 .arg(md.user_strings.size());
    const QStringList hints = obfuscation_hints(md);
    if (hints.isEmpty()) {
        lines << QStringLiteral("Obfuscation hints: none");
    } else {
        lines << QStringLiteral("Obfuscation hints:");
        for (const QString& hint : hints) lines << QStringLiteral("  ") + hint;
    }
    // Just the number of notes is given here; their texts are on the .NET tab's assembly page.
    if (!md.notes.empty()) lines << QStringLiteral("Metadata notes: %1 (on the .NET tab)").arg(md.notes.size());
    return lines.join(QLatin1Char('\n'));
}

DotnetInsightsBox::DotnetInsightsBox(QWidget* parent) : QGroupBox(QStringLiteral(".NET"), parent) {
    auto* layout = new QHBoxLayout(this);
    text = new QPlainTextEdit;
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(QFont(QStringLiteral("Courier"), 9));
    // Room for nine lines, measured in the font set just above, so the font has to be set first.
    text->setMinimumHeight(QFontMetrics(text->font()).lineSpacing() * 9);
    layout->addWidget(text, 1);
    copy_button = new QPushButton(QStringLiteral("Copy"));
    copy_button->setEnabled(false);
    layout->addWidget(copy_button, 0, Qt::AlignTop);
    connect(copy_button, &QPushButton::clicked, this, [this] { ui::services().set_clipboard_text(shown_); });
}

void DotnetInsightsBox::display(const Insights* insights) {
    shown_ = insights ? dotnet_insights_text(*insights) : QString();
    text->setPlainText(shown_);
    // The button follows the pointer, not the text: an unmanaged file still allows copying "Not a
    // .NET assembly".
    copy_button->setEnabled(insights != nullptr);
}

}  // namespace lumen
