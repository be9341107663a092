/*
 * Turns the built-in text table of function names into a set, collecting bad lines as errors while
 * keeping the good ones.
 */
#include "code/non_returning.h"

#include "code/non_returning_data.h"

namespace lumen::code {

NonReturningTable parse_non_returning_table(const QString& text) {
    NonReturningTable table;
    int number = 0;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        // Blank and comment lines count too, so the number in an error is the line's place in the
        // text, from 1.
        ++number;
        // `abort # note` leaves `abort`; trimming also removes a carriage return.
        const QString line = raw.section(QLatin1Char('#'), 0, 0).trimmed();
        if (line.isEmpty()) continue;
        if (line.contains(QLatin1Char(' ')) || line.contains(QLatin1Char('\t')))
            table.errors.append(QStringLiteral("line %1: \"%2\" is not one name").arg(number).arg(line));
        else if (table.names.contains(line))
            table.errors.append(QStringLiteral("line %1: \"%2\" is listed twice").arg(number).arg(line));
        else
            table.names.insert(line);
    }
    if (table.names.isEmpty()) table.errors.append(QStringLiteral("the table names no function"));
    return table;
}

const NonReturningTable& non_returning_functions() {
    // Built on the first call; C++ makes this initialisation happen once even with several
    // threads.
    static const NonReturningTable table = parse_non_returning_table(QString::fromUtf8(detail::kNonReturningFunctions));
    return table;
}

}  // namespace lumen::code
