// The code analysis of the document the window shows, made on a background
// job after the load, so the window stays responsive while it runs. The
// window hears of the result on its own thread once it is done.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "code/code_analysis.h"
#include "core/concurrency/job.h"

class QTimer;

namespace lumen {

class PEContents;

using CodeAnalysisJob = Job<std::shared_ptr<const code::CodeAnalysis>>;

class CodeAnalysisRun : public QObject {
    Q_OBJECT
public:
    explicit CodeAnalysisRun(QObject* parent = nullptr);
    ~CodeAnalysisRun() override;

    // Starts analysing `document`. The job reads it until it returns: the
    // document stays alive until the job, handed over by take_reader(), has
    // been waited for.
    void start(const PEContents& document);
    bool running() const { return timer_active_; }
    // Asks the analysis to stop; no result is reported any more.
    void stop();
    // The job that read (or reads) the document last analysed, or none;
    // whoever frees that document waits for it first.
    std::shared_ptr<CodeAnalysisJob> take_reader();

signals:
    void finished(std::shared_ptr<const code::CodeAnalysis> analysis);
    // The analysis failed (out of memory): why, in one line.
    void failed(const QString& reason);

private:
    void check();

    std::shared_ptr<CodeAnalysisJob> job_;
    QTimer* timer_ = nullptr;
    bool timer_active_ = false;
};

}  // namespace lumen
