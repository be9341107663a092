/*
 * Builds the three-page viewer and its button row once in setup_ui, then refills the same widgets
 * for each selection. display_resource and display_section keep a copy of the record they show and
 * drop the other kind, while display_headers drops both. Extraction reads that kept record rather
 * than the pages, puts a file header before icon and bitmap data, and passes the bytes to
 * save_bytes. The widgets hold on to what the last display method left, so each one has to set the
 * buttons, the preview overlays and the texts to suit its own content.
 */
#include "views/resource_viewer.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/constants.h"
#include "ui/file_writer.h"
#include "ui/ui_services.h"
#include "core/format.h"
#include "core/shared_bytes.h"
#include "analysis/header_fields.h"
#include "views/header_fields_text.h"
#include "views/flow_layout.h"
#include "views/hex_page.h"
#include "views/hex_view.h"

namespace lumen {
namespace {

const QString NO_RESOURCE_TEXT = QStringLiteral("No resource selected");
const QString NO_SECTION_TEXT = QStringLiteral("No section selected");

QPlainTextEdit* make_text_box(const QString& style) {
    auto* box = new QPlainTextEdit;
    box->setReadOnly(true);
    box->setStyleSheet(style);
    return box;
}

}  // namespace

ResourceViewer::ResourceViewer(QWidget* parent) : QWidget(parent) { setup_ui(); }

// Runs once, from the constructor. The widgets are created without a parent; the tabs and layouts
// they are added to take them over, so none is deleted by hand.
void ResourceViewer::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    tabs = new QTabWidget;

    preview_label = new QLabel(NO_RESOURCE_TEXT);
    preview_label->setAlignment(Qt::AlignCenter);
    // Section names come from the file: never let one be read as rich text.
    preview_label->setTextFormat(Qt::PlainText);
    // The preview code reduces images to at most 380 x 380, so the largest one still has 10 pixels
    // free on each side.
    preview_label->setMinimumSize(400, 400);
    preview_label->setStyleSheet(QStringLiteral("background-color: #1a1a1a; border: 1px solid #444;"));
    tabs->addTab(preview_label, QStringLiteral("Preview"));
    // Decoded text and the image line sit over the label, shown only when there is something to show.
    auto* preview_layout = new QVBoxLayout(preview_label);
    preview_text = make_text_box(QStringLiteral("background-color: #1a1a1a; color: #fff; border: none;"));
    preview_text->setFont(QFont(QStringLiteral("Courier"), 9));
    preview_text->hide();
    preview_layout->addWidget(preview_text, 1);
    // While preview_text is hidden this spacer takes the free height, which keeps the image line
    // at the bottom edge instead of over the middle of the picture.
    preview_layout->addStretch();
    preview_info = new QLabel;
    preview_info->setTextFormat(Qt::PlainText);
    preview_info->setAlignment(Qt::AlignCenter);
    preview_info->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    preview_info->hide();
    preview_layout->addWidget(preview_info);

    props_text = make_text_box(QStringLiteral("background-color: #1a1a1a; color: #fff; border: 1px solid #444;"));
    // Monospaced and unwrapped, so that the header tables line up.
    props_text->setFont(QFont(QStringLiteral("Courier"), 9));
    props_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    tabs->addTab(props_text, QStringLiteral("Properties"));

    hex_page = new HexPage;
    // hex_text points at the view inside the page, so the display methods can fill the dump
    // directly; the page owns it.
    hex_text = hex_page->view;
    hex_text->setStyleSheet(QStringLiteral("background-color: #1a1a1a; color: #0f0; border: 1px solid #444;"));
    QFont hex_font(QStringLiteral("Courier"), 9);
    // Asks for another fixed-pitch font where Courier is not installed, so that the columns of the
    // dump stay aligned.
    hex_font.setStyleHint(QFont::TypeWriter);
    hex_text->setFont(hex_font);
    tabs->addTab(hex_page, QStringLiteral("Hex View"));

    layout->addWidget(tabs);

    // Wraps onto a second row rather than clipping a button in a narrow window.
    auto* buttons = new FlowLayout;
    extract_btn = new QPushButton(QStringLiteral("Extract..."));
    replace_btn = new QPushButton(QStringLiteral("Replace..."));
    delete_btn = new QPushButton(QStringLiteral("Delete"));
    for (QPushButton* button : {extract_btn, replace_btn, delete_btn}) {
        // Nothing is on display yet; display_resource and display_section turn the buttons on once
        // there is a record to act on.
        button->setEnabled(false);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    layout->addLayout(buttons);

    connect(extract_btn, &QPushButton::clicked, this, &ResourceViewer::extract_data);
    connect(replace_btn, &QPushButton::clicked, this, &ResourceViewer::replace_resource);
    connect(delete_btn, &QPushButton::clicked, this, &ResourceViewer::delete_resource);
}

// The common empty state: `summary` on the preview page, nothing on the other two, all buttons
// off. It leaves current_resource and current_section alone, so callers set or reset those
// themselves.
void ResourceViewer::clear_pages(const QString& summary) {
    preview_label->clear();
    preview_label->setText(summary);
    preview_text->hide();
    preview_text->clear();
    preview_info->hide();
    props_text->clear();
    hex_text->clear();
    extract_btn->setEnabled(false);
    replace_btn->setEnabled(false);
    delete_btn->setEnabled(false);
}

namespace {

// The name strings of a type or name entry identified by one, after the
// numeric properties (which show 0 for them).
QString resource_name_lines(const ResourceEntry& resource) {
    QString lines;
    // Each line ends in its own newline and is left out when the entry has no such string; with
    // neither, the result is empty and the properties stay as they were.
    if (resource.type_string) lines += QStringLiteral("Type Name: ") + *resource.type_string + QLatin1Char('\n');
    if (resource.name_string) lines += QStringLiteral("Resource Name: ") + *resource.name_string + QLatin1Char('\n');
    return lines;
}

}  // namespace

void ResourceViewer::display_resource(const std::optional<ResourceEntry>& resource) {
    // Set before the check below, so that passing no record also drops the old one and a later
    // extract_data finds nothing to save.
    current_resource = resource;
    current_section.reset();
    if (!resource) {
        clear_pages(NO_RESOURCE_TEXT);
        return;
    }
    extract_btn->setEnabled(true);
    replace_btn->setEnabled(true);
    delete_btn->setEnabled(true);

    // The name lines are appended after the substitution, so a "%1" inside a name string is not
    // taken for a place marker.
    props_text->setPlainText(QStringLiteral("Type: %1\nType ID: %2\nResource ID: %3\nLanguage: %4\n"
                                            "Size: %5 bytes\nOffset: %6\n")
                                 .arg(resource->type_name(), QString::number(resource->resource_type),
                                      QString::number(resource->resource_id), QString::number(resource->language),
                                      QString::number(resource->size), hex_address(resource->offset)) +
                             resource_name_lines(*resource));
    hex_text->set_data(resource->data);
    // Hides the decoded text and image line of the previous record itself, which is why they are
    // not reset here.
    _update_preview(*resource);
}

void ResourceViewer::display_section(const std::optional<SectionEntry>& section) {
    current_section = section;
    current_resource.reset();
    if (!section) {
        clear_pages(NO_SECTION_TEXT);
        return;
    }
    extract_btn->setEnabled(true);
    // Replace and Delete are for resources; they are switched off explicitly because a resource
    // shown before would have left them on.
    replace_btn->setEnabled(false);
    delete_btn->setEnabled(false);

    const QString words = section->characteristic_words();
    // One multi-argument substitution, so a section name holding "%1" stays as it is.
    props_text->setPlainText(QStringLiteral("Section Name: %1\nVirtual Address: %2\nVirtual Size: %3 bytes\n"
                                            "Raw Data Offset: %4\nRaw Data Size: %5 bytes\n"
                                            "Characteristics: %6\n  %7\n")
                                 .arg(section->name, hex_address(section->virtual_address),
                                      QString::number(section->virtual_size), hex_address(section->raw_data_offset),
                                      QString::number(section->raw_data_size),
                                      hex_address(section->characteristics), words));
    hex_text->set_data(section->data);
    // This path does not go through _update_preview, so the picture, decoded text and image line
    // of an earlier resource are removed here before the section summary is set.
    preview_label->clear();
    preview_text->hide();
    preview_info->hide();
    preview_label->setText(QStringLiteral("Section: %1\n\n%2\n\nSize: %3 bytes")
                               .arg(section->name, words, QString::number(section->raw_data_size)));
}

void ResourceViewer::display_headers(const QByteArray& image) {
    current_resource.reset();
    current_section.reset();
    const HeaderFields headers = read_header_fields(image);
    const uint64_t size = header_bytes(headers, uint64_t(image.size()));
    // Has to come before the two calls below, since it empties the pages they fill. It also leaves
    // Extract off, as no record is held.
    clear_pages(QStringLiteral("PE Header\n\nSize: %1 bytes").arg(size));
    props_text->setPlainText(header_fields_text(headers));
    // The dump stops after the `size` header bytes, the same count the summary gives, and does not
    // run on into the rest of the file.
    hex_text->set_data(shared_slice(image, 0, size));
}

void ResourceViewer::extract_data() {
    if (current_resource) {
        _extract_resource();
    } else if (current_section) {
        _extract_section();
    }
}

// Chooses the extension and the bytes by type. A bitmap with ID 7 is proposed as "resource_7.bmp"
// and written 14 bytes longer than its data, because of the added file header. A manifest with ID
// 1 becomes "resource_1.xml" with its data unchanged, and types not named here keep ".bin" and
// their raw data.
void ResourceViewer::_extract_resource() {
    if (!current_resource) return;
    const ResourceEntry& resource = *current_resource;
    QString extension = QStringLiteral(".bin");
    QByteArray bytes = resource.data;
    if (resource.resource_type == uint64_t(RT_ICON)) {
        extension = QStringLiteral(".ico");
        bytes = _add_ico_header(resource.data);
    } else if (resource.resource_type == uint64_t(RT_BITMAP)) {
        extension = QStringLiteral(".bmp");
        bytes = _add_bmp_header(resource.data);
    } else if (resource.resource_type == uint64_t(RT_MANIFEST)) {
        extension = QStringLiteral(".xml");
    }
    save_bytes(QStringLiteral("Extract Resource"),
               QStringLiteral("resource_%1%2").arg(QString::number(resource.resource_id), extension),
               QStringLiteral("All Files (*%1)").arg(extension), bytes,
               QStringLiteral("Resource extracted to:"), QStringLiteral("Failed to extract resource:"));
}

void ResourceViewer::_extract_section() {
    if (!current_section) return;
    // The name comes from the loaded file and may hold characters a file name cannot, so it passes
    // through safe_file_name before being proposed.
    save_bytes(QStringLiteral("Extract Section"), safe_file_name(current_section->name) + QStringLiteral(".bin"),
               QStringLiteral("Binary Files (*.bin);;All Files (*.*)"), current_section->data,
               QStringLiteral("Section extracted to:"), QStringLiteral("Failed to extract section:"));
}

void ResourceViewer::save_bytes(const QString& caption, const QString& proposed_name,
                                const QString& filter, const QByteArray& bytes,
                                const QString& success_heading, const QString& failure_heading) {
    const QString path = ui::services().save_file_name(this, caption, proposed_name, filter);
    if (path.isEmpty()) return;
    // The writer hands back a message only on failure; an empty result leads on to the success box
    // with the chosen path.
    if (const auto error = ui::write_binary_file(path, bytes)) {
        ui::critical(this, QStringLiteral("Error"), failure_heading + QLatin1Char('\n') + *error);
        return;
    }
    ui::information(this, QStringLiteral("Success"), success_heading + QLatin1Char('\n') + path);
}

void ResourceViewer::replace_resource() {
    ui::information(this, QStringLiteral("Not Implemented"),
                    QStringLiteral("Resource replacement requires Windows API and will be implemented "
                                   "in the next version."));
}

void ResourceViewer::delete_resource() {
    ui::information(this, QStringLiteral("Not Implemented"),
                    QStringLiteral("Resource deletion requires Windows API and will be implemented "
                                   "in the next version."));
}

}  // namespace lumen
