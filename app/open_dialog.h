// The "Open PE File" dialog and what it remembers while the program runs: the
// folder of the last file chosen and the filter last used, so the next open
// starts where the analyst left off. Nothing of it is written to disk.
#pragma once

#include <QString>

class QWidget;

namespace lumen {

// Executables first; the second choice matches every file, names without an
// extension included (samples are often named by their hash).
extern const QString OPEN_FILE_FILTER;

class OpenDialogMemory {
public:
    // Asks for a file; empty when cancelled. A chosen file's folder and the
    // filter in force are remembered for the next call, a cancel keeps both.
    QString ask(QWidget* parent);

    const QString& directory() const { return directory_; }
    const QString& filter() const { return filter_; }

private:
    QString directory_;  // empty: the dialog's own default
    QString filter_;     // empty: the first filter
};

}  // namespace lumen
