// The structure tree's section nodes: one child of the "Sections" node per
// section, in table order, showing the section's name, "Section" and
// "{raw_data_size} bytes" and carrying its SectionEntry under Qt::UserRole
// in column 0 (a "/N" name has "/N = long name" as its tooltip). A section
// table can hold 65,535 entries: the nodes hold no texts or records of their
// own but make them when asked from the one section list they share with the
// document.
#pragma once

class QTreeWidgetItem;

namespace lumen {

class PEContents;

void add_section_nodes(QTreeWidgetItem* sections_node, const PEContents& document);

}  // namespace lumen
