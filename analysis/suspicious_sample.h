// A labelled sample of strings for the suspicious-strings matchers: each
// line "KINDS<TAB>TEXT", KINDS the kinds the text really holds, comma
// separated by their names below, or "-" for none; "#" starts a comment.
// "KINDS<TAB>@version<TAB>TEXT" is a string that lies inside a version
// resource or a manifest (StringPlace::VersionOrManifest).
// Scoring the matchers against it gives their precision and recall per kind.
#pragma once

#include <QList>
#include <QString>
#include <array>

#include "analysis/suspicious_strings.h"

namespace lumen {

// "Url", "Ipv4", "Email", "RegistryKey", "WindowsPath", "Base64".
QString suspicious_kind_name(SuspiciousKind kind);

struct LabelledString {
    QString text;
    QList<SuspiciousKind> kinds;
    StringPlace place = StringPlace::Anywhere;
};

// The sample's lines; `error` says the first line that is not well formed.
QList<LabelledString> parse_labelled_sample(const QString& sample, QString& error);

struct KindScore {
    qsizetype true_positives = 0;
    qsizetype false_positives = 0;
    qsizetype false_negatives = 0;
    double precision() const;  // 1 when nothing was found
    double recall() const;     // 1 when nothing was to be found
};

// suspicious_kinds() of every sample string against its labels.
std::array<KindScore, size_t(SuspiciousKind::Count)> score_sample(const QList<LabelledString>& sample);

}  // namespace lumen
