/*
 * Runs a job's work on its own WorkerThread and sends progress, status and the result back to the
 * job's thread as queued calls on the job object. The result is posted last, after everything the
 * work posted.
 */
#include "core/job.h"

#include "core/worker_thread.h"

#include <cmath>

namespace bw {

JobResult JobResult::of(const Result<void>& result) {
    if (result) {
        return {};
    }
    return {result.error().cancelled ? Outcome::Cancelled : Outcome::Failed,
            result.error().message};
}

void JobRun::setProgress(double value) {
    // Progress is kept in thousandths: 0.4996 and 0.5004 both round to 500, so the second one is
    // not sent.
    const long step = std::lround(value * 1000.0);
    if (step == lastStep_) {
        return;
    }
    lastStep_ = step;
    post([job = &job_, value] { emit job->progressChanged(value); });
}

void JobRun::setStatus(const QString& text) {
    post([job = &job_, text] { emit job->statusChanged(text); });
}

const CancelToken& JobRun::cancelToken() const {
    return job_.cancel_;
}

QObject* JobRun::postTarget() const {
    return &job_;
}

Job::Job(const QString& name, Work work, QObject* parent)
    : QObject(parent), name_(name), work_(std::move(work)) {}

Job::~Job() {
    // The cancel comes before the worker is reset, so work that watches the token stops instead of
    // running to its end while the destructor waits.
    cancel();
    worker_.reset();
}

void Job::start() {
    // A second call does nothing, even after the work has ended.
    if (worker_) {
        return;
    }
    worker_ = std::make_unique<WorkerThread>(name_, [this] {
        JobRun run(*this);
        const JobResult result = work_(run);
        run.post([this, result] { emit finished(result); });
    });
}

bool Job::isRunning() const {
    return worker_ && worker_->isRunning();
}

void Job::cancel() {
    cancel_.cancel();
}

} // namespace bw
