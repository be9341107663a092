// Tab 7: compile YARA rules and scan the loaded file.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "core/constants.h"
#include "engines/yara_engine.h"

class QLabel;
class QPushButton;
class QTextEdit;

namespace lumen {

class ResultSourceLabel;

class YARAScannerWidget : public QWidget {
    Q_OBJECT
public:
    // Without the YARA library the tab is one notice label and does nothing.
    explicit YARAScannerWidget(QWidget* parent = nullptr, bool yara_available = HAS_YARA);

    void setup_ui();
    // Remembers the file to scan; enables Scan once rules are loaded too.
    void set_file(const QString& filepath);
    // The same for a file held in memory only: Scan scans `image`, named `name`.
    void set_image(const QString& name, const QByteArray& image);
    void load_rule();
    void load_rules_directory();
    void scan_file();

    std::optional<QString> filepath;
    // The bytes scanned instead of the file at `filepath`, when it has none.
    std::optional<QByteArray> image;
    std::optional<yara::RuleSet> rules;

    QPushButton* load_rule_btn = nullptr;
    QPushButton* load_rules_dir_btn = nullptr;
    QLabel* rules_label = nullptr;
    QPushButton* scan_btn = nullptr;
    QTextEdit* results_text = nullptr;
    // The file the shown results are of, marked once another file is open.
    ResultSourceLabel* results_source = nullptr;

private:
    // A successful load: keep the rules, say so, and enable Scan when a file is set.
    void accept_rules(const yara::RuleSet& loaded, const QString& label, const QString& style);

    bool yara_available_;
};

}  // namespace lumen
