// Tab 0: properties, hex dump and preview of the selected resource or section.
#pragma once

#include <QWidget>
#include <optional>

#include "model/records.h"

namespace lumen {

class ResourceViewer : public QWidget {
    Q_OBJECT
public:
    explicit ResourceViewer(QWidget* parent = nullptr);

    void display_resource(const std::optional<ResourceEntry>& resource);
    void display_section(const std::optional<SectionEntry>& section);
    void extract_data();
    void replace_resource();
    void delete_resource();
};

}  // namespace lumen
