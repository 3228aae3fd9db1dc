#pragma once

#include "base/error.h"
#include "core/cancel_token.h"
#include "core/progress_sink.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace bw {

class WorkerThread;

// How a job ended.
struct JobResult {
    enum class Outcome { Succeeded, Failed, Cancelled };
    Outcome outcome = Outcome::Succeeded;
    // Failed and Cancelled: the text to show, as the work gave it.
    QString message;

    bool succeeded() const { return outcome == Outcome::Succeeded; }
    // A cancelled error (Error::cancelled) is Cancelled, any other Failed.
    static JobResult of(const Result<void>& result);
};

class Job;

// What the work of a job sees of it on the worker thread: the progress sink
// the job reports through, its cancel token, and a way to hand calls to the
// job's thread. Everything handed over arrives in the order it was made.
class JobRun : public ProgressSink {
  public:
    // Values of the same thousandth as the last one are left out.
    void setProgress(double value) override;
    void setStatus(const QString& text) override;
    const CancelToken& cancelToken() const;
    // Runs fn on the job's thread, after everything handed over before; not
    // at all when the job goes first.
    template <typename Fn> void post(Fn&& fn) {
        QMetaObject::invokeMethod(postTarget(), std::forward<Fn>(fn), Qt::QueuedConnection);
    }

  private:
    friend class Job;
    explicit JobRun(Job& job) : job_(job) {}
    QObject* postTarget() const;

    Job& job_;
    long lastStep_ = -1;
};

// One piece of work on a worker thread that the job owns: start() runs it
// once; progress, status texts and the result come back as signals on the
// job's own thread, in the order the work made them. Deleting the job
// cancels work that is still going and waits for the worker to stop; what it
// reports after that goes nowhere. A job says only what runs on the worker
// (its work) and what it emits.
class Job : public QObject {
    Q_OBJECT

  public:
    ~Job() override;

    // Starts the work; a job runs once.
    void start();
    bool isRunning() const;

  public slots:
    // Asks the work to stop: work that watches the cancel token stops at its
    // next check (a network wait at once) and finishes as Cancelled.
    void cancel();

  signals:
    // A value from 0 to 1.
    void progressChanged(double value);
    void statusChanged(const QString& text);
    // The work has ended, on any path; always the job's last signal.
    void finished(const bw::JobResult& result);

  protected:
    // The work runs on the worker. It may use only the JobRun and what
    // outlives the job (never the job's own members: the job may be going).
    using Work = std::function<JobResult(JobRun&)>;
    Job(const QString& name, Work work, QObject* parent);

  private:
    friend class JobRun;

    QString name_;
    Work work_;
    CancelToken cancel_;
    std::unique_ptr<WorkerThread> worker_;
};

} // namespace bw
