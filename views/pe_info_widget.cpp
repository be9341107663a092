/*
 * Shows one record as plain text in three read-only boxes stacked in a column. The constructor
 * builds the boxes once and keeps pointers to their text areas. Each call to display_info then
 * replaces or empties the text of all three together, so no box is left with text of an earlier
 * record. The record itself is not kept; its values are formatted during the call.
 */
#include "views/pe_info_widget.h"

#include <QFont>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "core/format.h"

namespace lumen {
namespace {

// Returns the text area rather than the group box, since callers size and fill only the text. Both
// widgets are created without a parent; adding them to layouts that are already installed on a
// widget gives them one, and that parent deletes them.
QPlainTextEdit* add_box(QVBoxLayout* layout, const QString& title) {
    auto* group = new QGroupBox(title);
    auto* group_layout = new QVBoxLayout(group);
    auto* text = new QPlainTextEdit;
    text->setReadOnly(true);
    group_layout->addWidget(text);
    layout->addWidget(group);
    return text;
}

}  // namespace

PEInfoWidget::PEInfoWidget(QWidget* parent) : QWidget(parent) { setup_ui(); }

void PEInfoWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    file_info_text = add_box(layout, QStringLiteral("File Information"));
    file_info_text->setMaximumHeight(200);
    hash_text = add_box(layout, QStringLiteral("File Hashes"));
    hash_text->setMaximumHeight(150);
    hash_text->setFont(QFont(QStringLiteral("Courier"), 9));
    header_text = add_box(layout, QStringLiteral("PE Header Information"));
    layout->addStretch();
}

void PEInfoWidget::display_info(const std::optional<PEInfo>& info) {
    if (!info) {
        file_info_text->clear();
        hash_text->clear();
        header_text->clear();
        return;
    }
    // One arg() call with several texts replaces the markers in a single pass, so a path that
    // itself contains "%2" is shown unchanged. Chained calls would fill that in as a marker.
    file_info_text->setPlainText(QStringLiteral("Filepath: %1\nFile Size: %2 bytes (%3 MB)\n"
                                                "Compile Time: %4\nArchitecture: %5\nSubsystem: %6\n")
                                     .arg(info->filepath, with_thousands(info->filesize),
                                          megabytes(info->filesize), local_time_text(info->compile_time),
                                          info->architecture, info->subsystem));
    // Each label is padded to eight characters, so the three digests start in the same column in a
    // fixed-pitch font.
    hash_text->setPlainText(QStringLiteral("MD5:    %1\nSHA1:   %2\nSHA256: %3\n")
                                .arg(info->md5, info->sha1, info->sha256));
    header_text->setPlainText(QStringLiteral("Entry Point: %1\nImage Base: %2\nChecksum: %3\n"
                                             "Entropy: %4 bits/byte\nLikely Packed: %5\nDigitally Signed: %6\n")
                                  .arg(hex_address(info->entry_point), hex_address(info->image_base),
                                       hex_address(info->checksum), fixed_decimals(info->entropy, 2),
                                       info->is_packed ? QStringLiteral("YES (High Entropy)") : QStringLiteral("NO"),
                                       info->is_signed ? QStringLiteral("YES") : QStringLiteral("NO")));
}

}  // namespace lumen
