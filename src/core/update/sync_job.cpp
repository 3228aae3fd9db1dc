#include "core/update/sync_job.h"

#include "core/progress_sink.h"
#include "core/update/update_files.h"

#include <QMetaObject>
#include <QThread>
#include <cmath>

namespace bw {

namespace {

// Hands what the run reports on the worker to the job's thread. Posted calls
// to one object keep their order.
class JobSink : public ProgressSink {
  public:
    explicit JobSink(SyncJob* job) : job_(job) {}

    void setProgress(double value) override {
        const long step = std::lround(value * 1000.0);
        if (step == lastStep_) {
            return;
        }
        lastStep_ = step;
        QMetaObject::invokeMethod(
            job_, [job = job_, value] { emit job->progressChanged(value); }, Qt::QueuedConnection);
    }
    void setStatus(const QString& text) override {
        QMetaObject::invokeMethod(
            job_, [job = job_, text] { emit job->statusChanged(text); }, Qt::QueuedConnection);
    }

  private:
    SyncJob* job_;
    long lastStep_ = -1;
};

} // namespace

SyncJob::SyncJob(GameFolder folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

SyncJob::~SyncJob() {
    cancel();
    if (worker_) {
        worker_->wait();
    }
}

void SyncJob::start() {
    if (worker_) {
        return;
    }
    worker_.reset(QThread::create([this] {
        JobSink sink(this);
        const auto synced = updateFiles(folder_, sink, &cancelled_);
        const bool ok = synced.has_value();
        const QString failure = ok ? QString() : synced.error().message;
        QMetaObject::invokeMethod(
            this, [this, ok, failure] { emit finished(ok, failure); }, Qt::QueuedConnection);
    }));
    worker_->setObjectName(QStringLiteral("SyncJob"));
    worker_->start();
}

bool SyncJob::isRunning() const {
    return worker_ && worker_->isRunning();
}

void SyncJob::cancel() {
    cancelled_.store(true);
}

} // namespace bw
