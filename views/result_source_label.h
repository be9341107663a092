// A line above a result a view keeps across loads (a disassembly listing, a
// YARA scan, the last extraction) naming the file, and where it matters the
// section, the result came from. Once another file is loaded or the document
// is closed it says that the result belongs to a previous file, so it is
// never read as the new file's.
#pragma once

#include <QLabel>
#include <QString>

namespace lumen {

class ResultSourceLabel : public QLabel {
    Q_OBJECT
public:
    // `what` leads the line: "Listing of", "Scan of", "Extracted from".
    explicit ResultSourceLabel(const QString& what, QWidget* parent = nullptr);

    // The result now shown comes from the file at `path`; `detail` (such as
    // "section .text") follows the file name when not empty. Shows the line.
    void set_source(const QString& path, const QString& detail = {});
    // No result is shown: hides the line.
    void clear_source();

    // The document the window now shows, empty when none is open.
    void set_current_file(const QString& path);
    const QString& current_file() const { return current_; }
    const QString& source_file() const { return source_; }
    // A result is shown and it is not of the file now open.
    bool is_stale() const;

private:
    void refresh();

    QString what_;
    QString source_;
    QString detail_;
    QString current_;
    bool has_source_ = false;
};

// Tells every ResultSourceLabel inside `root` which file is open now (empty
// when none).
void tell_current_file(QWidget* root, const QString& path);

}  // namespace lumen
