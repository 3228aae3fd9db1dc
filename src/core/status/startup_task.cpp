#include "core/status/startup_task.h"

#include "base/log.h"
#include "core/config/config.h"
#include "core/monitor/cheat_monitor.h"
#include "core/status/server_status.h"

namespace bw {

StartupTask::StartupTask(CheatMonitor& monitor, QObject* parent)
    : Job(
          QStringLiteral("StartupTask"),
          [this, &monitor](JobRun& run) -> JobResult {
              const auto address = readServerConfig(QString::fromLatin1(kLauncherIni));
              if (!address) {
                  const QString message = address.error().message;
                  run.post([this, message] { emit configError(message); });
                  printLine(message);
                  return {JobResult::Outcome::Failed, message};
              }

              const auto report = ReadReportConfig(QString::fromLatin1(kReportIni));
              if (!report) {
                  const QString message =
                      QStringLiteral("Report config okunamadı: %1\nLauncher kapatılıyor.")
                          .arg(report.error().message);
                  run.post([this, message] { emit reportConfigFailed(message); });
                  return {JobResult::Outcome::Failed, message};
              }

              run.post([this, host = report->chatServerHost] { emit chatServerHostRead(host); });
              monitor.configure(report->endpoint, report->authToken);
              monitor.checkReportService();

              const bool open = checkServerStatus(address->host, address->port);
              run.post([this, open] { emit serverStatusKnown(open); });
              return {};
          },
          parent) {}

} // namespace bw
