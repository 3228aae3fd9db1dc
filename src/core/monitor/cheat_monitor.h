#pragma once

#include <QString>
#include <mutex>

namespace bw {

// The cheat-tool monitor guards the game client while the updater window is
// open and reports to the report service named in report.ini. Its inner
// working is outside this program for now: the checks do nothing. One
// monitor per application, owned by the application's services; the
// start-up task configures it from its worker thread.
class CheatMonitor {
  public:
    // Stores the report service settings that the start-up task read.
    void configure(const QString& endpoint, const QString& authToken);
    // Confirms that the report service can be reached.
    void checkReportService();
    // Starts guarding the game client.
    void start();

  private:
    std::mutex mutex_;
    QString endpoint_;
    QString authToken_;
};

} // namespace bw
