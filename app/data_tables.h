// The data tables the program reads at start-up from its data directory
// (resource_paths.h): each is checked, and a missing or broken one is named
// in one diagnostic line while the program goes on without that knowledge.
#pragma once

#include <QString>
#include <QStringList>

namespace lumen {

// File name of the Rich header product table among the data files.
extern const QString RICH_PRODUCTS_FILE;

// Reads, checks and installs the Rich product table from the first of
// `candidates` that exists. Returns the problem ("{path}: line N: ...", or
// that none was found), empty on success.
QString load_rich_products(const QStringList& candidates);

// All data tables from the program's data directories; prints a diagnostic
// line for each problem.
void load_data_tables();

}  // namespace lumen
