// The structure tree's "Sections" node and its children: one per section,
// in table order, showing the section's name, "Section" and
// "{raw_data_size} bytes" and carrying its SectionEntry under Qt::UserRole
// in column 0 (a "/N" name has "/N = long name" as its tooltip). A section
// table can hold 65,535 entries: the children hold no texts or records of
// their own but make them when asked from the one section list the
// "Sections" node shares with the document.
#pragma once

class QTreeWidget;
class QTreeWidgetItem;

namespace lumen {

class PEContents;

// Adds the "Sections" node, expanded, at the end of the tree's top level.
QTreeWidgetItem* add_sections_node(QTreeWidget* tree, const PEContents& document);

}  // namespace lumen
