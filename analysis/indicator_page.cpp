#include "analysis/indicator_page.h"

#include <QStringList>

namespace lumen {
namespace {

// A table cell: the pipe would end the cell.
QString cell(QString text) { return text.replace(QLatin1Char('|'), QStringLiteral("\\|")); }

QString code(const QString& name) {
    if (name.startsWith(QLatin1String("starts:")))
        return QStringLiteral("a string starting with `%1`").arg(name.mid(7));
    if (name.startsWith(QLatin1String("ends:"))) return QStringLiteral("a string ending with `%1`").arg(name.mid(5));
    return QLatin1Char('`') + name + QLatin1Char('`');
}

QString combination(const CapabilityRule& rule) {
    QStringList groups;
    for (const QStringList& group : rule.all) {
        QStringList names;
        for (const QString& name : group) names.append(code(name));
        groups.append(names.size() == 1 ? names[0] : QStringLiteral("one of ") + names.join(QStringLiteral(", ")));
    }
    QString text = groups.join(QStringLiteral("; and "));
    if (rule.minimum_string_names > 0)
        text += QStringLiteral("; and at least %1 API names of this table found as strings").arg(rule.minimum_string_names);
    return text;
}

}  // namespace

QString indicator_page(const IndicatorTable& table) {
    QStringList out;
    out << QStringLiteral("# Indicators")
        << QString()
        << QStringLiteral("<!-- Generated from resources/indicators.json by tools/indicator_page; do not edit. -->")
        << QString()
        << QStringLiteral("Every indicator the Insights tab and `lumen-report` can show, with its rule. "
                          "Weights order the list; they are not added up into a verdict. "
                          "Severities are high, medium, low and info.")
        << QString()
        << QStringLiteral("## Capabilities")
        << QString()
        << QStringLiteral("A capability fires when every part of its rule is present as an import, a delay-load "
                          "import, a P/Invoke declaration of a managed file, a .NET member reference or a string (an API "
                          "name found as a string counts only when no import or P/Invoke declaration gives it). "
                          "A native name also matches its `A` and `W` forms, and names compare without regard to case.")
        << QString()
        << QStringLiteral("A name with a dot is a managed name, matched against the member references of a .NET "
                          "assembly: `Namespace.Type::Member` matches that member whatever its parameters, "
                          "`Namespace.Type::Member(System.Byte[])` only that parameter list (the types as the metadata "
                          "names them, joined by commas), `Namespace.Type::*` every member of the type and `Namespace.*` "
                          "every member of the types of the namespace and of the namespaces within it. A member of a "
                          "generic type is named by its generic type (``List`1::Add``). The native names are matched "
                          "against the entry points of P/Invoke declarations as against imports.")
        << QString()
        << QStringLiteral("| id | category | technique | severity | weight | reason | rule | source |")
        << QStringLiteral("|---|---|---|---|---|---|---|---|");
    for (const CapabilityRule& r : table.capabilities) {
        out << QStringLiteral("| `%1` | %2 | %3 | %4 | %5 | %6 | %7 | %8 |")
                   .arg(r.id, r.category, r.technique, severity_name(r.severity), QString::number(r.weight),
                        cell(r.name), cell(combination(r)), cell(r.source));
    }
    out << QString() << QStringLiteral("## Structural anomalies") << QString()
        << QStringLiteral("In the reason, %1, %2 ... stand for what the check found.") << QString()
        << QStringLiteral("| id | category | technique | severity | weight | reason | rule | source |")
        << QStringLiteral("|---|---|---|---|---|---|---|---|");
    for (const AnomalyRule& r : table.anomalies) {
        QString rule = r.rule;
        if (!r.names.isEmpty()) {
            QStringList names;
            for (const QString& name : r.names) names.append(QLatin1Char('`') + name + QLatin1Char('`'));
            rule += QStringLiteral(" Names (\"*\" ends a prefix): ") + names.join(QStringLiteral(", ")) + QLatin1Char('.');
        }
        out << QStringLiteral("| `%1` | %2 | %3 | %4 | %5 | %6 | %7 | %8 |")
                   .arg(r.id, r.category, r.technique.isEmpty() ? QStringLiteral("-") : r.technique,
                        severity_name(r.severity), QString::number(r.weight), cell(r.reason), cell(rule), cell(r.source));
    }
    out << QString() << QStringLiteral("## Sources still to come") << QString()
        << QStringLiteral("The capability rules read their API names from evidence sources (analysis/api_evidence). "
                          "The functions that call an import, once code analysis lands, are a further source for the same "
                          "rules; the checksum rule for signed files will take the signature verifier's verdict once the "
                          "window and the report show it.")
        << QString();
    return out.join(QLatin1Char('\n'));
}

}  // namespace lumen
