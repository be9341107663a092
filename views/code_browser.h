// The code analysis beside the disassembly listing: the list of functions
// with its filter, the references of the instruction under the caret, the
// uses of a place another tab asked about, and following targets (a
// double-clicked line, a function, a reference) across sections with Back
// and Forward. The listing stays the one section it shows; following a
// target into another code section lists that section, as the tree does.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "code/code_analysis.h"
#include "model/records.h"
#include "views/code_history.h"
#include "views/where_used.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace lumen {

class DisassemblyWidget;
class ListPage;
class ReferenceList;
class ResultSourceLabel;

// What the browser needs of the document its analysis is of.
struct AnalysedDocument {
    QString filepath;
    QByteArray image;  // the document's image, which listed sections are slices of
    QList<SectionEntry> sections;
    QString architecture;
    uint64_t image_base = 0;
};

class CodeBrowser : public QObject {
    Q_OBJECT
public:
    enum FunctionColumn { kFunctionName, kFunctionStart, kFunctionSize, kFunctionOrigin, kFunctionColumnCount };
    enum ReferencePage { kLineReferencesPage, kUsesPage };

    explicit CodeBrowser(DisassemblyWidget* listing);

    // For the listing's layout: Back, Forward and the state line; the
    // functions with their filter; the references' pages.
    QWidget* navigation_row() const { return navigation_row_; }
    QWidget* functions_pane() const { return functions_pane_; }
    QWidget* references_pane() const { return references_pane_; }

    // The analysis of `document` is being made: nothing is shown meanwhile.
    void show_analysing(const AnalysedDocument& document);
    // The analysis of `document` is done.
    void show_analysis(std::shared_ptr<const code::CodeAnalysis> analysis, const AnalysedDocument& document);
    // The analysis was given up before it was done (the document was
    // closed); what was shown stays only if it was complete.
    void show_stopped();
    const std::shared_ptr<const code::CodeAnalysis>& analysis() const { return analysis_; }
    // Why "Where is this used?" cannot be asked now; empty when it can.
    QString uses_unavailable_reason() const;

    // Shows `address` in the listing, listing its section first when
    // needed; remembers the place left for Back. False, with the reason in
    // the state line, when the address lies in no code section.
    bool go_to(uint32_t address);
    void go_back();
    void go_forward();
    // Follows the instruction on text line `line`: its call or jump
    // target, else the first place it refers to.
    void follow_line(int line);
    // Lists the instructions referring to `target` on the uses page.
    void show_uses(const UsesTarget& target);
    // The RVA `target` names in the analysed document, if any.
    std::optional<uint32_t> rva_of(const UsesTarget& target) const;

    QPushButton* back_button = nullptr;
    QPushButton* forward_button = nullptr;
    // "Analysing code…", the counts of the analysis, or why a target
    // could not be followed.
    QLabel* state_label = nullptr;
    QLineEdit* functions_filter = nullptr;
    ListPage* functions_list = nullptr;
    ResultSourceLabel* source_label = nullptr;
    QTabWidget* reference_pages = nullptr;
    ReferenceList* line_references = nullptr;
    ReferenceList* uses = nullptr;

signals:
    // The analysis shown changed (made, dropped, replaced).
    void analysis_changed();

private:
    void build_functions_pane();
    void build_references_pane();
    // Whether the listing shows a section of the analysed document.
    bool listing_is_analysed() const;
    const SectionEntry* code_section_of(uint32_t address) const;
    bool show_place(uint32_t address);
    // The address of the caret line, else the place last shown: where Back
    // and Forward leave from.
    uint32_t current_place() const;
    void show_line_references();
    void update_buttons();
    void show_state(const QString& text);
    void show_counts();
    QString function_cell(qsizetype record, int column) const;
    void reset(const QString& state);

    DisassemblyWidget* listing_;
    std::shared_ptr<const code::CodeAnalysis> analysis_;
    AnalysedDocument document_;
    bool analysing_ = false;
    CodeHistory history_;
    uint32_t last_place_ = 0;
    QWidget* navigation_row_ = nullptr;
    QWidget* functions_pane_ = nullptr;
    QWidget* references_pane_ = nullptr;
};

}  // namespace lumen
