#include "core/update/sync_job.h"

#include "core/update/update_files.h"

namespace bw {

SyncJob::SyncJob(QObject* parent)
    : Job(
          QStringLiteral("SyncJob"),
          [](JobRun& run) { return JobResult::of(updateFiles(run, &run.cancelToken())); }, parent) {
}

} // namespace bw
