// Tab 0: properties, hex dump and preview of the selected resource or section,
// with extraction of the record on display to a file.
#pragma once

#include <QByteArray>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <optional>

#include "model/records.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace lumen {

class HexPage;
class HexView;

class ResourceViewer : public QWidget {
    Q_OBJECT
public:
    explicit ResourceViewer(QWidget* parent = nullptr);

    // Shows a record on all three pages; no record resets the viewer.
    void display_resource(const std::optional<ResourceEntry>& resource);
    void display_section(const std::optional<SectionEntry>& section);
    // Shows the headers of `image` (the whole file): their fields on the
    // Properties page, their bytes on the Hex View page, a summary as the
    // preview. Nothing is extracted from them; no record is on display.
    void display_headers(const QByteArray& image);
    // Saves the record on display (resource first, then section); nothing on display does nothing.
    void extract_data();
    void replace_resource();
    void delete_resource();

    std::optional<ResourceEntry> current_resource;
    std::optional<SectionEntry> current_section;

    QTabWidget* tabs = nullptr;
    QLabel* preview_label = nullptr;
    // Over the preview label: the decoded text of a manifest or a version
    // resource, and the size and depth of an image; hidden when there is none.
    QPlainTextEdit* preview_text = nullptr;
    QLabel* preview_info = nullptr;
    QPlainTextEdit* props_text = nullptr;
    // The "Hex View" page and its dump of the whole data.
    HexPage* hex_page = nullptr;
    HexView* hex_text = nullptr;
    QPushButton* extract_btn = nullptr;
    QPushButton* replace_btn = nullptr;
    QPushButton* delete_btn = nullptr;

private:
    void setup_ui();
    void clear_pages(const QString& summary);
    void _update_preview(const ResourceEntry& resource);
    // Shows the decoded text of a manifest or version resource over the summary.
    void show_preview_text(const ResourceEntry& resource);
    void _extract_resource();
    void _extract_section();
    // Asks for a path, writes `bytes` there and reports the outcome under the
    // given first lines; a cancelled dialog writes and shows nothing.
    void save_bytes(const QString& caption, const QString& proposed_name, const QString& filter,
                    const QByteArray& bytes, const QString& success_heading,
                    const QString& failure_heading);

    // Decoded image of an icon or bitmap resource; a null pixmap for anything else
    // or for data Qt's readers do not accept.
    static QPixmap _create_pixmap_from_resource(const ResourceEntry& resource);
    // The raw data behind a one-entry icon directory describing it (22 bytes) or a bitmap
    // file header (14 bytes).
    static QByteArray _add_ico_header(const QByteArray& data);
    static QByteArray _add_bmp_header(const QByteArray& data);
};

}  // namespace lumen
