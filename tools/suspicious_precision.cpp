// lumen-suspicious-precision: the suspicious-strings matchers scored on a
// labelled sample (analysis/suspicious_sample.h), precision and recall per
// kind; with --classify, the kinds of each line of standard input.
//   lumen-suspicious-precision tests/insights/suspicious_sample.tsv
//   lumen-suspicious-precision --classify < strings.txt
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <cstdio>

#include "analysis/suspicious_sample.h"

using namespace lumen;

// Scores the suspicious-string matchers against a labelled sample, or runs them over standard
// input. With a sample path the data goes from file to parser to scorer to a printed table, and a
// failure at reading or parsing ends the run before any score is printed. With --classify nothing
// is scored: each line is matched by itself and printed after its kinds. Usage, open and parse
// failures exit with 2; low scores still exit with 0.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 1 && args[0] == QLatin1String("--classify")) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) return 2;
        while (!in.atEnd()) {
            const QString text = QString::fromUtf8(in.readLine()).chopped(1);
            QStringList names;
            for (const SuspiciousKind kind : suspicious_kinds(text)) names << suspicious_kind_name(kind);
            // The kinds come first and the text last, so the first tab ends the kinds even when
            // the text holds tabs itself.
            std::printf("%s\t%s\n", names.isEmpty() ? "-" : qPrintable(names.join(QLatin1Char(','))), qPrintable(text));
        }
        return 0;
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: lumen-suspicious-precision SAMPLE | --classify\n");
        return 2;
    }
    QFile file(args[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[0]));
        return 2;
    }
    QString error;
    const QList<LabelledString> sample = parse_labelled_sample(QString::fromUtf8(file.readAll()), error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(args[0]), qPrintable(error));
        return 2;
    }
    const auto scores = score_sample(sample);
    std::printf("%lld labelled strings\n%-12s %5s %5s %5s %9s %7s\n", static_cast<long long>(sample.size()), "kind", "tp",
                "fp", "fn", "precision", "recall");
    // The index doubles as the enumerator value, so scores must follow the order of
    // SuspiciousKind, counted from zero.
    for (size_t k = 0; k < scores.size(); ++k) {
        const KindScore& s = scores[k];
        std::printf("%-12s %5lld %5lld %5lld %9.3f %7.3f\n", qPrintable(suspicious_kind_name(SuspiciousKind(k))),
                    static_cast<long long>(s.true_positives), static_cast<long long>(s.false_positives),
                    static_cast<long long>(s.false_negatives), s.precision(), s.recall());
    }
    return 0;
}
