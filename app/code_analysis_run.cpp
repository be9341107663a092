/*
 * Runs one code analysis at a time on a background job and polls it with a timer, so the result is
 * reported through signals on this object's thread. Stopping only asks: the job may go on reading
 * the document until it returns, which is why its handle can be taken away and waited for.
 */
#include "app/code_analysis_run.h"

#include <QTimer>
#include <exception>
#include <new>
#include <utility>

#include "model/pe_parser.h"

namespace lumen {
namespace {

// How often the window looks whether the analysis is done.
constexpr int kCheckMilliseconds = 50;

}  // namespace

CodeAnalysisRun::CodeAnalysisRun(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
    timer_->setInterval(kCheckMilliseconds);
    connect(timer_, &QTimer::timeout, this, &CodeAnalysisRun::check);
}

CodeAnalysisRun::~CodeAnalysisRun() {
    if (job_) job_->request_stop();
}

void CodeAnalysisRun::start(const PEContents& document) {
    Q_ASSERT(!job_ || job_->ready());
    // Only the address goes into the job; the document isn't copied.
    const PEContents* analysed = &document;
    // Nobody waits for it: it runs below normal priority.
    job_ = std::make_shared<CodeAnalysisJob>(
        [analysed](const StopToken& stop) { return code::analyse_code(*analysed, {}, stop); },
        JobPriority::background);
    timer_->start();
    timer_active_ = true;
}

void CodeAnalysisRun::stop() {
    timer_->stop();
    timer_active_ = false;
    if (job_) job_->request_stop();
}

std::shared_ptr<CodeAnalysisJob> CodeAnalysisRun::take_reader() {
    stop();
    return std::exchange(job_, nullptr);
}

void CodeAnalysisRun::check() {
    if (!job_ || !job_->ready()) return;
    // Stopped before the signal goes out, so a slot sees running() as false and may call start()
    // without its new timer being stopped afterwards.
    stop();
    try {
        emit finished(job_->result());
    } catch (const std::bad_alloc&) {
        emit failed(QStringLiteral("Code analysis failed: not enough memory."));
    } catch (const std::exception& error) {
        emit failed(QStringLiteral("Code analysis failed: %1").arg(QString::fromLocal8Bit(error.what())));
    }
}

}  // namespace lumen
