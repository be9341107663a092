// The cost of .NET metadata on a large assembly: the document's load
// against MD5 alone over the same file (as bench_load measures it), the
// first read of the metadata against the same MD5, and a load as the window
// does it (the metadata read while the digests run); then the keystrokes of
// the ".NET" tab's type and member-reference filters, offscreen on real
// widgets, without and with painting. Medians; ratios from the same run.
//
//   bench_dotnet          generate a ~20 MB assembly with mcs (mono-mcs) in a temp dir
//   bench_dotnet PATH     measure on an existing assembly
//   bench_dotnet --generate PATH   only write the generated assembly
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench/bench_support.h"
#include "model/pe_parser.h"
#include "views/dotnet_widget.h"

using namespace lumen::bench;

namespace {

// C# for about 20 MB of assembly: 3,100 classes, each with a nested class,
// 25 static methods whose bodies build strings, call the framework and hold
// a user string of their own, and one that uses a List of its class (three
// member references of its own); types spread over 37 namespaces.
QByteArray generated_source() {
    QByteArray cs = "using System;\n";
    for (int c = 0; c < 3100; ++c) {
        cs += "namespace Gen.N" + QByteArray::number(c % 37) + " {\n";
        cs += "public class C" + QByteArray::number(c) + " {\n";
        cs += "  public class Nested { public int V; public int Get() { return V + " + QByteArray::number(c) +
              "; } }\n";
        cs += "  public static int Listed() { var l = new System.Collections.Generic.List<C" + QByteArray::number(c) +
              ">(); l.Add(null); return l.Count; }\n";
        for (int m = 0; m < 25; ++m) {
            const QByteArray n = QByteArray::number(c) + "_" + QByteArray::number(m);
            cs += "  public static string M" + n +
                  "(int a, string s) { var b = new System.Text.StringBuilder(); b.Append(\"literal " + n +
                  " http://x" + n + ".invalid/\"); b.Append(s); for (int i = 0; i < a; i++) { b.Append(i * " +
                  QByteArray::number(m + 1) +
                  " + a); if (i % 7 == 3) b.Append(Math.Max(i, a)); } Console.WriteLine(b.ToString()); "
                  "return b.ToString() + a.ToString(); }\n";
        }
        cs += "}\n}\n";
    }
    return cs;
}

bool generate(const QString& path) {
    const QString mcs = QStandardPaths::findExecutable(QStringLiteral("mcs"));
    if (mcs.isEmpty()) {
        std::printf("mcs (Debian package mono-mcs) is not installed; give an assembly's path instead\n");
        return false;
    }
    const QString source = path + QStringLiteral(".cs");
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly) || file.write(generated_source()) < 0) return false;
    file.close();
    std::printf("compiling the generated assembly with mcs (about a minute)...\n");
    std::fflush(stdout);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(mcs, {QStringLiteral("-target:library"), QStringLiteral("-out:") + path, source});
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::printf("mcs failed: %s\n", process.readAll().constData());
        return false;
    }
    return QFile::exists(path);
}

double timed_ms(const std::function<void()>& step, bool paint) {
    QElapsedTimer timer;
    timer.start();
    step();
    if (paint) QCoreApplication::processEvents();
    return double(timer.nsecsElapsed()) / 1e6;
}

void report(const char* what, const std::vector<double>& samples, double budget) {
    const double value = median(samples);
    std::printf("  %-58s median %7.2f ms  (budget %4.0f ms) %s\n", what, value, budget, value <= budget ? "ok" : "OVER");
}

// Typing, deleting and retyping in a search box.
const QStringList kSearchTexts = {"m", "m1", "m12", "m12_", "m12_3", "m12_", "m12", "nested", "get",
                                  "x", "xy", "", "q", "qw", "string", "system.text", "::append", ""};

int measure(const QString& path) {
    const double file_mb = double(QFile(path).size()) / (1 << 20);
    md5_seconds(path);  // warms the page cache
    std::vector<double> reference, load, first_read, window_load;
    size_t types = 0, methods = 0, member_refs = 0, user_strings = 0;
    for (int run = 0; run < 5; ++run) {
        reference.push_back(md5_seconds(path));
        auto start = Clock::now();
        lumen::PEParser parser(path);
        load.push_back(seconds_since(start));
        start = Clock::now();
        const dotnet::Metadata& md = parser.dotnet()->metadata();
        first_read.push_back(seconds_since(start));
        types = md.types.size();
        methods = md.methods.size();
        member_refs = md.member_refs.size();
        user_strings = md.user_strings.size();
        start = Clock::now();
        lumen::PEParser windowed(path, [](const lumen::PEContents& contents) { contents.dotnet()->metadata(); });
        window_load.push_back(seconds_since(start));
    }
    const double md5 = median(reference);
    std::printf("%s: %.1f MB, %zu types, %zu methods, %zu member references, %zu user strings\n",
                qPrintable(QFileInfo(path).fileName()), file_mb, types, methods, member_refs, user_strings);
    std::printf("  MD5 alone over the file:              median %6.1f ms\n", md5 * 1000);
    std::printf("  PEParser construction:                median %6.1f ms   ratio %.2f (budget 1.2)\n",
                median(load) * 1000, median(load) / md5);
    std::printf("  first read of the metadata:           median %6.1f ms   ratio %.2f of MD5\n",
                median(first_read) * 1000, median(first_read) / md5);
    std::printf("  load reading it while digesting:      median %6.1f ms   ratio %.2f\n", median(window_load) * 1000,
                median(window_load) / md5);

    lumen::PEParser document(path);
    lumen::DotnetWidget widget;
    widget.resize(1400, 900);
    widget.show();
    QElapsedTimer shown;
    shown.start();
    widget.display_metadata(document.dotnet());
    std::printf("  the tab's lists filled (metadata read before):   %7.1f ms\n", double(shown.nsecsElapsed()) / 1e6);
    for (bool paint : {false, true}) {
        for (const int page : {int(lumen::DotnetWidget::kTypesPage), int(lumen::DotnetWidget::kMemberRefsPage),
                               int(lumen::DotnetWidget::kUserStringsPage)}) {
            widget.show_page(page);
            QCoreApplication::processEvents();
            std::vector<double> keystrokes;
            for (int round = 0; round < 5; ++round)
                for (const QString& text : kSearchTexts)
                    keystrokes.push_back(timed_ms([&] { widget.search_boxes[page]->setText(text); }, paint));
            const QString what = QStringLiteral("%1 rows of %2: one change of the search text%3")
                                     .arg(widget.models[page]->rowCount())
                                     .arg(lumen::DotnetWidget::page_title(page).replace(QStringLiteral("&&"),
                                                                                         QStringLiteral("&")))
                                     .arg(paint ? QStringLiteral(" + paint") : QString());
            report(qPrintable(what), keystrokes, paint ? 30 : 5);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--generate") return generate(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    if (argc > 1) return measure(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.dll"));
    if (!generate(path)) return 1;
    return measure(path);
}
