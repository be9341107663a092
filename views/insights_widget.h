// Tab 8, "Insights": fingerprints, build facts, version and manifest, the
// entropy map, suspicious strings, loader notes and mitigations of the document, each in
// a titled box with its own "Copy" button. It only shows values computed in
// analysis/ (compute_insights).
#pragma once

#include <QList>
#include <QWidget>
#include <optional>

#include "analysis/insights.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace lumen {

class DotnetInsightsBox;
class EntropyPlot;
class IndicatorsView;
class ListPage;
class SignaturesBox;

class InsightsWidget : public QWidget {
    Q_OBJECT
public:
    enum SectionColumn { kSectionName, kSectionRawRange, kSectionEntropy, kSectionWarning, kSectionColumnCount };

    explicit InsightsWidget(QWidget* parent = nullptr);

    // Shows `insights`; nothing clears every box. Values still being
    // computed are shown once they are done.
    void display_insights(const std::optional<Insights>& insights);
    // The wrappers line (wrappers_line()), a link to the tree's wrapped
    // files; empty hides it.
    void show_wrappers(const QString& line);
    // Whether values shown are still being computed.
    bool pending() const { return insights_ && (insights_->pending_fuzzy || insights_->pending_image); }
    // What is shown, with the jobs of the values still being computed.
    const std::optional<Insights>& insights() const { return insights_; }

    // The indicators' summary and list, first on the page.
    IndicatorsView* indicators_view = nullptr;
    // Below the indicators: what the file wraps, linked to its tree node.
    QLabel* wrappers_label = nullptr;
    QPlainTextEdit* fingerprints_text = nullptr;
    QPlainTextEdit* build_text = nullptr;
    QPlainTextEdit* version_text = nullptr;
    EntropyPlot* entropy_plot = nullptr;
    // The entropy map's sections, one row each.
    QTableView* section_table = nullptr;
    QPlainTextEdit* strings_text = nullptr;
    QPlainTextEdit* notes_text = nullptr;
    QPlainTextEdit* mitigations_text = nullptr;
    // One per box, in box order: Fingerprints, Build, Version and manifest,
    // Entropy map, Suspicious strings, Loader notes, Mitigations.
    QList<QPushButton*> copy_buttons;
    // Below the grid: the .NET box, with a Copy button of its own.
    DotnetInsightsBox* dotnet_box = nullptr;
    // Below the others: the signatures' verdicts and details, its own Copy button.
    SignaturesBox* signatures_box = nullptr;

signals:
    // The signatures and checksum of the document shown, once computed.
    void trust_shown(const SignatureTrust& trust);
    // The wrappers line's link was followed.
    void wrappers_requested();

private:
    void setup_ui();
    ListPage* make_section_list();
    void show_sections(const QList<SectionEntropy>& sections);
    // Fills every box from insights_.
    void show_insights();
    // Shows what the pending jobs have finished.
    void check_pending();

    std::optional<Insights> insights_;
    QList<SectionEntropy> sections_;
    ListPage* section_list_ = nullptr;
    QTimer* pending_timer_ = nullptr;
};

}  // namespace lumen
