/*
 * Runs the launcher's start-up on the job's worker thread. startUp reads launcher.ini, then
 * report.ini, and stops at the first one that fails. Otherwise it configures the cheat monitor and
 * probes the login server. Every result is sent back by posting a signal emission through the run,
 * so the signals reach listeners in the order the steps finish.
 */
#include "core/status/startup_task.h"

#include "base/log.h"
#include "core/config/config.h"
#include "core/monitor/cheat_monitor.h"
#include "core/status/server_status.h"

namespace bw {

namespace {

// The task's work, on its worker: the task's signals are posted to it.
JobResult startUp(StartupTask* task, const GameFolder& folder, CheatMonitor& monitor, JobRun& run) {
    // Only a launcher.ini failure is also printed to standard output.
    const auto address = readServerConfig(folder, QString::fromLatin1(kLauncherIni));
    if (!address) {
        const QString message = address.error().message;
        run.post([task, message] { emit task->configError(message); });
        printLine(message);
        return {JobResult::Outcome::Failed, message};
    }

    const auto report = ReadReportConfig(folder, QString::fromLatin1(kReportIni));
    if (!report) {
        const QString message = QStringLiteral("Report config okunamadı: %1\nLauncher kapatılıyor.")
                                    .arg(report.error().message);
        run.post([task, message] { emit task->reportConfigFailed(message); });
        return {JobResult::Outcome::Failed, message};
    }

    // Posted before the monitor and the probe run, so the chat host is known before the server
    // status arrives.
    run.post([task, host = report->chatServerHost] { emit task->chatServerHostRead(host); });
    monitor.configure(report->endpoint, report->authToken);
    monitor.checkReportService();

    // Blocks this worker for up to the probe's 3-second deadline.
    const bool open = checkServerStatus(address->host, address->port);
    run.post([task, open] { emit task->serverStatusKnown(open); });
    return {};
}

} // namespace

StartupTask::StartupTask(GameFolder folder, CheatMonitor& monitor, QObject* parent)
    : Job(
          QStringLiteral("StartupTask"),
          [this, folder = std::move(folder), &monitor](JobRun& run) {
              return startUp(this, folder, monitor, run);
          },
          parent) {}

} // namespace bw
