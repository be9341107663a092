/*
 * Turns labelled text into strings with their expected kinds, then measures suspicious_kinds()
 * against those labels. score_sample() runs the matchers on each parsed entry at its place and
 * tallies the outcomes per kind, and KindScore derives its ratios from the tallies. Check the
 * parser's error before scoring: a failed parse returns an empty list, which would score 1.0 for
 * every kind.
 */
#include "analysis/suspicious_sample.h"

#include <QStringList>

namespace lumen {

// The parser compares labels with these exact, case-sensitive names, so changing one invalidates
// samples that use it.
QString suspicious_kind_name(SuspiciousKind kind) {
    switch (kind) {
        case SuspiciousKind::Url: return QStringLiteral("Url");
        case SuspiciousKind::Ipv4: return QStringLiteral("Ipv4");
        case SuspiciousKind::Email: return QStringLiteral("Email");
        case SuspiciousKind::RegistryKey: return QStringLiteral("RegistryKey");
        case SuspiciousKind::WindowsPath: return QStringLiteral("WindowsPath");
        case SuspiciousKind::Base64: return QStringLiteral("Base64");
        case SuspiciousKind::Count: break;
    }
    return {};
}

QList<LabelledString> parse_labelled_sample(const QString& sample, QString& error) {
    QList<LabelledString> out;
    error.clear();
    const QStringList lines = sample.split(QLatin1Char('\n'));
    // Skipped lines still advance n, so the number in an error is the line's 1-based position in
    // the sample.
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString& line = lines[n];
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab < 0) {
            error = QStringLiteral("line %1: no tab between the kinds and the text").arg(n + 1);
            return {};
        }
        LabelledString entry;
        // Only the first tab separates, so later tabs stay part of the text.
        entry.text = line.mid(tab + 1);
        const QLatin1String place_mark("@version\t");
        if (entry.text.startsWith(place_mark)) {
            entry.text = entry.text.mid(place_mark.size());
            entry.place = StringPlace::VersionOrManifest;
        }
        const QString kinds = line.left(tab);
        // A "-" entry is kept with no kinds, so whatever the matchers report for it counts as a
        // false positive.
        if (kinds != QLatin1String("-")) {
            // Empty parts are kept and spaces are not trimmed: "Url,,Email" and "Url, Email" both
            // fail as an unknown kind.
            for (const QString& name : kinds.split(QLatin1Char(','))) {
                bool known = false;
                for (size_t k = 0; k < size_t(SuspiciousKind::Count); ++k)
                    if (suspicious_kind_name(SuspiciousKind(k)) == name) {
                        entry.kinds.append(SuspiciousKind(k));
                        known = true;
                    }
                if (!known) {
                    error = QStringLiteral("line %1: unknown kind \"%2\"").arg(n + 1).arg(name);
                    return {};
                }
            }
        }
        out.append(entry);
    }
    return out;
}

double KindScore::precision() const {
    const qsizetype found = true_positives + false_positives;
    return found ? double(true_positives) / double(found) : 1.0;
}

double KindScore::recall() const {
    const qsizetype real = true_positives + false_negatives;
    return real ? double(true_positives) / double(real) : 1.0;
}

std::array<KindScore, size_t(SuspiciousKind::Count)> score_sample(const QList<LabelledString>& sample) {
    std::array<KindScore, size_t(SuspiciousKind::Count)> scores{};
    for (const LabelledString& entry : sample) {
        const QList<SuspiciousKind> found = suspicious_kinds(entry.text, entry.place);
        // Each kind is judged separately: labels Url and Ipv4 against found Url and Email give Url
        // a true positive, Ipv4 a false negative and Email a false positive. A kind absent from
        // both is not counted.
        for (size_t k = 0; k < scores.size(); ++k) {
            const bool is = entry.kinds.contains(SuspiciousKind(k));
            const bool said = found.contains(SuspiciousKind(k));
            if (is && said) ++scores[k].true_positives;
            else if (said) ++scores[k].false_positives;
            else if (is) ++scores[k].false_negatives;
        }
    }
    return scores;
}

}  // namespace lumen
