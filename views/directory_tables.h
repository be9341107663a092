// The data directories of a document as tables for the structure tree and
// the Directories tab: one per directory the image has (and one each for the
// load configuration's handler and guard lists), the COFF symbol table
// among them.
// The rows are described, not copied: each cell's text is made from the
// document's records when shown, and the directories that the document reads
// on first use (exception data, base relocations) are read only when their
// table is first opened.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace lumen {

class PEContents;

struct DirectoryRows {
    qsizetype count = 0;
    std::function<QString(qsizetype row, int column)> cell;
    // What the directory's reader skipped, cut or read unusually.
    QStringList notes;
};

struct DirectoryTable {
    QString name;       // the tree node's and the table's title
    QString size_text;  // the tree node's Size column
    QStringList columns;
    // Made on the first call and kept by the caller; the document must
    // outlive what it returns.
    std::function<DirectoryRows()> rows;
};

QList<DirectoryTable> directory_tables(const PEContents& document);

}  // namespace lumen
