#pragma once

#include "core/game/game_clients.h"
#include "core/monitor/cheat_monitor.h"
#include "core/status/startup_task.h"
#include "core/update/sync_job.h"

#include <QObject>

namespace bw::gui {

// The application's services, one set per run: created by StartGUI (or a
// test) and handed to the windows, which hold it by reference. Everything the
// system keeps for the whole run lives here, not in process-wide variables.
class AppServices : public QObject {
    Q_OBJECT

  public:
    explicit AppServices(QObject* parent = nullptr);
    ~AppServices() override;

    // The game clients this launcher started (`cmds`) and the close sequence.
    GameClients& gameClients() { return gameClients_; }
    // The updater window's file synchronisation; it runs once per run.
    SyncJob& syncJob() { return syncJob_; }
    // The start-up task of the launcher window.
    StartupTask& startupTask() { return startupTask_; }
    CheatMonitor& cheatMonitor() { return cheatMonitor_; }

    // Chat services (the chat client, the private window registry) join here.

  private:
    CheatMonitor cheatMonitor_;
    GameClients gameClients_;
    SyncJob syncJob_;
    StartupTask startupTask_;
};

} // namespace bw::gui
