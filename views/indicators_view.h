// The indicators on the Insights tab: a summary box first (counts by
// severity, the five strongest indicators, each a link to its evidence) and
// the full list below it, one row per indicator, with a filter and copying.
// It shows what compute_indicators found; it judges nothing itself.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

#include "analysis/indicators.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace lumen {

class ListPage;

class IndicatorsView : public QWidget {
    Q_OBJECT
public:
    enum Column { kSeverity, kCategory, kTechnique, kId, kReason, kEvidence, kColumnCount };
    static constexpr int kStrongest = 5;

    explicit IndicatorsView(QWidget* parent = nullptr);

    // Shows `indicators`; nothing clears the view.
    void display_indicators(const std::optional<Indicators>& indicators);
    // Why there are no indicators at all (the data file did not load);
    // empty when it did. Shown in the summary box in place of the counts.
    void set_unavailable(const QString& reason);

    const std::optional<Indicators>& indicators() const { return indicators_; }

    QLabel* counts_label = nullptr;
    // The five strongest, in order; a link each ("#0" .. "#4").
    QList<QLabel*> strongest_labels;
    QLineEdit* filter_box = nullptr;
    QTableView* table = nullptr;
    QLabel* status_label = nullptr;
    // Copies the selected rows (every row shown when none is selected).
    QPushButton* copy_button = nullptr;

    // The text Copy puts on the clipboard for these rows of the table.
    QString rows_text(const QList<int>& rows) const;

signals:
    // The user asked to see what an indicator rests on.
    void evidence_requested(const lumen::IndicatorEvidence& evidence);

private:
    struct Row {
        QString severity, category, technique, id, reason, evidence;
    };
    void show_strongest();
    void activate(qsizetype record);
    qsizetype record_of(int row) const;
    void copy_rows();

    std::optional<Indicators> indicators_;
    QList<Row> rows_;
    QString unavailable_;
    ListPage* list_ = nullptr;
};

}  // namespace lumen
