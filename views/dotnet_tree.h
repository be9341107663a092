// The ".NET" branch of the structure tree: one node for the metadata and
// one child per page of the ".NET" tab, each carrying the page it shows
// (DotnetPageRef) and its count.
#pragma once

#include "dotnet/metadata.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace lumen {

// Adds the branch at the end of `tree`, collapsed, for metadata that was
// read (metadata.present); returns its top node, or nullptr when nothing was added.
QTreeWidgetItem* add_dotnet_node(QTreeWidget* tree, const dotnet::Metadata& metadata);

}  // namespace lumen
