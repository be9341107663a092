// The structural checks behind the anomaly indicators: what is odd about the
// headers, the section table, the entry point, the directories and what
// follows the image. Each check is code with an id; what it is called, how
// strong it is and the words it shows are the rows of the IndicatorTable
// with that id, and a check without a row is not run.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "analysis/indicators.h"

namespace lumen {

class PEContents;

// One thing a check found: the arguments its row's reason takes (%1, %2...)
// and where it is.
struct AnomalyFinding {
    QString id;
    QStringList arguments;
    QList<IndicatorEvidence> evidence;
    // Findings of the same check past the first kMaxEvidence, counted on the
    // last one kept instead of listed (a check can fire for every section).
    qsizetype more_like_it = 0;
};

// The ids of every check, in the order they run.
QStringList anomaly_check_ids();

// What the checks that `table` has rows for find in `document`, in check order.
QList<AnomalyFinding> find_anomalies(const PEContents& document, const IndicatorTable& table);

// The bytes an overlay's entropy is taken from: all of them up to 1 MiB,
// else 16 pieces of 64 KiB spread evenly, so that a huge overlay costs no
// more than a small one.
double sampled_entropy(const char* data, qsizetype size);

}  // namespace lumen
