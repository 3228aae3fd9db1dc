/*
 * Wraps one updateFiles run over the given folder as a job, with the run as its progress sink and
 * cancel token.
 */
#include "core/update/sync_job.h"

#include "core/update/update_files.h"

namespace bw {

SyncJob::SyncJob(GameFolder folder, QObject* parent)
    : Job(
          QStringLiteral("SyncJob"),
          [folder = std::move(folder)](JobRun& run) {
              return JobResult::of(updateFiles(folder, run, &run.cancelToken()));
          },
          parent) {}

} // namespace bw
