/*
 * Adds a ".NET" branch to the structure tree, whose items carry in column 0's user role the page
 * of the .NET tab they stand for.
 */
#include "views/dotnet_tree.h"

#include <QTreeWidget>

#include "views/dotnet_widget.h"

namespace lumen {

QTreeWidgetItem* add_dotnet_node(QTreeWidget* tree, const dotnet::Metadata& md) {
    // Leaves before any item is made, so the tree stays untouched when there is no metadata.
    if (!md.present) return nullptr;
    const QString runtime = md.has_root ? QString::fromUtf8(md.root.version.data(), qsizetype(md.root.version.size()))
                                        : QString();
    auto* top = new QTreeWidgetItem(tree, {QStringLiteral(".NET"), QStringLiteral("CLR"), runtime});
    // The top node opens the same page as its first child, the assembly page.
    top->setData(0, Qt::UserRole, QVariant::fromValue(DotnetPageRef{DotnetWidget::kAssemblyPage}));
    const QString assembly =
        md.assembly ? QString::fromUtf8(md.assembly->name.data(), qsizetype(md.assembly->name.size())) : QString();
    // Pairs each page with the text of the third column: the assembly's name for the first, a
    // count for the others. A module without an assembly row gets an empty name.
    const struct {
        int page;
        QString size;
    } children[] = {
        {DotnetWidget::kAssemblyPage, assembly},
        {DotnetWidget::kReferencesPage, QStringLiteral("%1 assemblies").arg(md.assembly_refs.size())},
        {DotnetWidget::kTypesPage,
         QStringLiteral("%1 types, %2 methods").arg(md.types.size()).arg(md.methods.size())},
        {DotnetWidget::kMemberRefsPage, QStringLiteral("%1 members").arg(md.member_refs.size())},
        {DotnetWidget::kPInvokePage, QStringLiteral("%1 functions").arg(md.pinvokes.size())},
        {DotnetWidget::kResourcesPage, QStringLiteral("%1 items").arg(md.resources.size())},
        {DotnetWidget::kUserStringsPage, QStringLiteral("%1 strings").arg(md.user_strings.size())},
    };
    for (const auto& child : children) {
        QString title = DotnetWidget::page_title(child.page);
        // Page titles are written for tab labels, where "&&" stands for one ampersand. Tree items
        // show text as it is, so "Types && Methods" becomes "Types & Methods" here.
        title.replace(QStringLiteral("&&"), QStringLiteral("&"));
        auto* item = new QTreeWidgetItem(top, {title, QStringLiteral(".NET"), child.size});
        item->setData(0, Qt::UserRole, QVariant::fromValue(DotnetPageRef{child.page}));
    }
    return top;
}

}  // namespace lumen
