// The structure tree's certificate entries: after the specified nodes, a
// "Certificates" node with one child per WIN_CERTIFICATE entry of the
// certificate table, each labelled with its signer (common name beside the
// entry's name, the whole subject in its tooltip). Only a file with a
// certificate table gets the node; no node carries a record.
#pragma once

class QTreeWidget;

namespace lumen {

class PEContents;

void add_certificate_nodes(QTreeWidget* tree, const PEContents& document);

}  // namespace lumen
