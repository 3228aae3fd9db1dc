#pragma once

#include "base/game_folder.h"
#include "core/job.h"

namespace bw {

// One run of the file synchronisation (updateFiles) as a job: progress
// values (repeated thousandths left out) and status texts as the run makes
// them, then the result, whose message is the failure as updateFiles gives
// it; a cancelled run finishes as Cancelled with "güncelleme iptal edildi".
class SyncJob : public Job {
    Q_OBJECT

  public:
    explicit SyncJob(GameFolder folder, QObject* parent = nullptr);
};

} // namespace bw
