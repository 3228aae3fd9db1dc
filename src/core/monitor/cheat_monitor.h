#pragma once

#include <QString>

namespace bw {

// The cheat-tool monitor guards the game client while the updater window is
// open and reports to the report service named in report.ini. Its inner
// working is outside this program for now: both calls do nothing.
class CheatMonitor {
  public:
    static CheatMonitor& instance();

    // Stores the report service settings that the start-up task read.
    void configure(const QString& endpoint, const QString& authToken);
    // Confirms that the report service can be reached.
    void checkReportService();
    // Starts guarding the game client.
    void start();

  private:
    QString endpoint_;
    QString authToken_;
};

} // namespace bw
