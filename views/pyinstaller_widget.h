// Tab 5: members of a PyInstaller bundle, with filter and Extract All.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <memory>

#include "bundle/pyinstaller_extractor.h"

class QLabel;
class QLineEdit;
class QTableView;

namespace lumen {

class ListPage;
class ResultSourceLabel;

class PyInstallerWidget : public QWidget {
    Q_OBJECT
public:
    enum Column { kName, kType, kSize, kCompressed, kPosition, kColumnCount };

    explicit PyInstallerWidget(QWidget* parent = nullptr);

    void setup_ui();

    // Reads the bundle at `filepath` with a new reader and shows what it found.
    void analyze_file(const QString& filepath);
    // The same for a file held in memory only, named `name`.
    void analyze_image(const QString& name, const QByteArray& image);
    // Lists every entry, whatever the search field holds.
    void display_entries();
    // Lists the entries whose names contain `search_text`, ignoring case.
    void filter_entries(const QString& search_text);
    // The member name made fit to be a file name.
    static QString _sanitize_filename(const QString& name);
    // Writes every member with data below a directory the user picks.
    void extract_all();

    std::unique_ptr<PyInstallerExtractor> extractor;
    QList<PyInstallerEntry> entries;

    QLabel* info_label = nullptr;
    QLineEdit* search_box = nullptr;
    // Row r's Name cell carries its PyInstallerEntry under Qt::UserRole.
    QTableView* files_table = nullptr;
    QLabel* status_label = nullptr;
    // Below an extraction line: the bundle it was extracted from, marked once
    // another file is open; hidden when the line gives way to another.
    ResultSourceLabel* extraction_source = nullptr;

private:
    // Shows what `reader` finds and keeps it as the extractor.
    void analyze(std::unique_ptr<PyInstallerExtractor> reader);
    void show_banner(const QString& style, const QString& text);

    // Shows that the status line holds an extraction's outcome for `path`.
    void note_extraction(const QString& path);

    ListPage* page_ = nullptr;
    QString extraction_line_;  // the status text the source line belongs to
};

}  // namespace lumen
