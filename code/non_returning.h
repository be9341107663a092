// The imported functions that never return to their caller, read from the
// table built into the library (resources/non_returning_functions.txt).
#pragma once

#include <QString>
#include <QStringList>
#include <QSet>

namespace lumen::code {

struct NonReturningTable {
    QSet<QString> names;
    QStringList errors;  // lines that are no valid entry; empty for a sound table
};

// Parses the table's text: one name per line, '#' starts a comment.
NonReturningTable parse_non_returning_table(const QString& text);
// The built-in table, parsed once.
const NonReturningTable& non_returning_functions();

}  // namespace lumen::code
