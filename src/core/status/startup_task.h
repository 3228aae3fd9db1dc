#pragma once

#include "base/game_folder.h"

#include <QObject>
#include <QString>
#include <memory>

class QThread;

namespace bw {

class CheatMonitor;

// After a failure to read report.ini the application quits this much later.
inline constexpr int kReportFailureQuitMs = 5500;

// The start-up task: reads the login server address from launcher.ini and
// the [Report] section of report.ini (both of the game folder), hands the
// monitor its settings, lets it confirm its report service and probes the
// login server once. The reading and the probe (up to 3 seconds) run on a
// worker thread that the task owns; the outcome comes back as signals on the
// task's own thread, in this order.
class StartupTask : public QObject {
    Q_OBJECT

  public:
    StartupTask(GameFolder folder, CheatMonitor& monitor, QObject* parent = nullptr);
    ~StartupTask() override;

    // Starts the task; it runs once.
    void start();

  signals:
    // launcher.ini could not be read; nothing else of the start-up ran.
    void configError(const QString& message);
    // report.ini could not be read: the message of the wide error popup. The
    // task quits the application kReportFailureQuitMs later.
    void reportConfigFailed(const QString& message);
    // report.ini was read: the chat server's host (with its port when given).
    void chatServerHostRead(const QString& host);
    // The probe's outcome.
    void serverStatusKnown(bool open);
    // The task has ended, on any path.
    void done();

  private:
    void run();
    template <typename Fn> void post(Fn&& fn);

    const GameFolder folder_;
    CheatMonitor& monitor_;
    std::unique_ptr<QThread> worker_;
};

} // namespace bw
