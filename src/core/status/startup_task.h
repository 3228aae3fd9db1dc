#pragma once

#include "base/game_folder.h"
#include "core/job.h"

namespace bw {

class CheatMonitor;

// The start-up task: reads the login server address from launcher.ini and
// the [Report] section of report.ini (both of the game folder), hands the monitor its settings,
// lets it confirm its report service and probes the login server once. The reading and the probe
// (up to 3 seconds) run on the job's worker; the outcome comes back as the signals below, in this
// order, then `finished` (Failed with the message after configError or reportConfigFailed).
class StartupTask : public Job {
    Q_OBJECT

  public:
    // The monitor outlives the task.
    StartupTask(GameFolder folder, CheatMonitor& monitor, QObject* parent = nullptr);

  signals:
    // launcher.ini could not be read; nothing else of the start-up ran.
    void configError(const QString& message);
    // report.ini could not be read: the message of the wide error popup,
    // after which the application quits.
    void reportConfigFailed(const QString& message);
    // report.ini was read: the chat server's host (with its port when given).
    void chatServerHostRead(const QString& host);
    // The probe's outcome.
    void serverStatusKnown(bool open);
};

} // namespace bw
