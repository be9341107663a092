/*
 * Builds the "Sections" branch of the structure tree from items that work out their contents on
 * demand. The parent item keeps the section list and the symbol result; a child keeps just its
 * index and reads its record through its parent whenever the view asks for data. Children
 * therefore depend on staying directly under the item they were made for.
 */
#include "app/section_nodes.h"

#include <QTreeWidget>
#include <memory>

#include "model/pe_parser.h"

namespace lumen {
namespace {

// "Sections", holding what its children read: the document's section list
// (shared, not copied) and its COFF string table for the long names of "/N"
// sections.
class SectionsNode : public QTreeWidgetItem {
public:
    SectionsNode(QTreeWidget* tree, const PEContents& document)
        : QTreeWidgetItem(tree, {QStringLiteral("Sections"), QString(), QString()}),
          sections(document.sections()),
          symbols(document.data_directories().symbols) {}

    // Empty when the document has no symbol result, when its name list is shorter than the section
    // list, or when this section has no long name; the caller then sets no tooltip of its own.
    QString long_name(qsizetype index) const {
        if (!symbols || size_t(index) >= symbols->section_long_names.size()) return {};
        const auto& name = symbols->section_long_names[size_t(index)];
        return name ? QString::fromStdString(*name) : QString();
    }

    const QList<SectionEntry> sections;
    const std::shared_ptr<const pecoff::SymbolTableResult> symbols;
};

class SectionNode : public QTreeWidgetItem {
public:
    explicit SectionNode(qsizetype index) : index_(index) {}

    QVariant data(int column, int role) const override {
        // The cast is unchecked, so nothing but a SectionsNode may be the parent. Until the child
        // is added there is no parent, and the base class answers.
        const auto* sections = static_cast<const SectionsNode*>(parent());
        if (!sections) return QTreeWidgetItem::data(column, role);
        const SectionEntry& section = sections->sections.at(index_);
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            switch (column) {
                case 0: return section.name;
                case 1: return QStringLiteral("Section");
                case 2: return QStringLiteral("%1 bytes").arg(section.raw_data_size);
                default: break;
            }
        } else if (column == 0 && role == Qt::UserRole) {
            return QVariant::fromValue(section);
        } else if (column == 0 && role == Qt::ToolTipRole) {
            if (const QString long_name = sections->long_name(index_); !long_name.isEmpty())
                return QStringLiteral("%1 = %2").arg(section.name, long_name);
        }
        return QTreeWidgetItem::data(column, role);
    }

private:
    const qsizetype index_;
};

}  // namespace

QTreeWidgetItem* add_sections_node(QTreeWidget* tree, const PEContents& document) {
    auto* node = new SectionsNode(tree, document);
    QList<QTreeWidgetItem*> children;
    children.reserve(node->sections.size());
    for (qsizetype i = 0; i < node->sections.size(); ++i) children.append(new SectionNode(i));
    // One call for the whole list makes one row insertion in the tree's model instead of one per
    // section.
    node->addChildren(children);
    node->setExpanded(true);
    return node;
}

}  // namespace lumen
