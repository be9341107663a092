#include "app/section_nodes.h"

#include <QTreeWidgetItem>
#include <memory>

#include "model/pe_parser.h"

namespace lumen {
namespace {

// What every section node reads: the document's section list (shared, not
// copied) and its COFF string table for the long names of "/N" sections.
struct SharedSections {
    QList<SectionEntry> sections;
    std::shared_ptr<const pecoff::SymbolTableResult> symbols;

    QString long_name(qsizetype index) const {
        if (!symbols || size_t(index) >= symbols->section_long_names.size()) return {};
        const auto& name = symbols->section_long_names[size_t(index)];
        return name ? QString::fromStdString(*name) : QString();
    }
};

class SectionNode : public QTreeWidgetItem {
public:
    SectionNode(std::shared_ptr<const SharedSections> shared, qsizetype index)
        : shared_(std::move(shared)), index_(index) {}

    QVariant data(int column, int role) const override {
        const SectionEntry& section = shared_->sections.at(index_);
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
            if (const QString long_name = shared_->long_name(index_); !long_name.isEmpty())
                return QStringLiteral("%1 = %2").arg(section.name, long_name);
        }
        return QTreeWidgetItem::data(column, role);
    }

private:
    std::shared_ptr<const SharedSections> shared_;
    qsizetype index_;
};

}  // namespace

void add_section_nodes(QTreeWidgetItem* sections_node, const PEContents& document) {
    const auto shared =
        std::make_shared<const SharedSections>(SharedSections{document.sections(), document.data_directories().symbols});
    QList<QTreeWidgetItem*> nodes;
    nodes.reserve(shared->sections.size());
    for (qsizetype i = 0; i < shared->sections.size(); ++i) nodes.append(new SectionNode(shared, i));
    sections_node->addChildren(nodes);
}

}  // namespace lumen
