#include "views/resource_viewer.h"

namespace lumen {

ResourceViewer::ResourceViewer(QWidget* parent) : QWidget(parent) {}

void ResourceViewer::display_resource(const std::optional<ResourceEntry>&) {}
void ResourceViewer::display_section(const std::optional<SectionEntry>&) {}
void ResourceViewer::extract_data() {}
void ResourceViewer::replace_resource() {}
void ResourceViewer::delete_resource() {}

}  // namespace lumen
