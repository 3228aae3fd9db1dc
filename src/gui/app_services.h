#pragma once

#include "core/chat/chat_client.h"
#include "core/game/game_clients.h"
#include "core/monitor/cheat_monitor.h"
#include "core/status/startup_task.h"
#include "core/update/sync_job.h"
#include "gui/chat_lines.h"
#include "gui/private_chat_window.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace bw::gui {

// After a failure to read report.ini the application quits this much later.
inline constexpr int kReportFailureQuitMs = 5500;

// The application's services, one set per run: created by StartGUI (or a
// test) and handed to the windows, which hold it by reference. Everything the
// system keeps for the whole run lives here, not in process-wide variables.
// It decides when the application quits: once the game clients have all
// ended, and kReportFailureQuitMs after report.ini could not be read.
class AppServices : public QObject {
    Q_OBJECT

  public:
    // The services of a run in the game folder `folder`.
    explicit AppServices(GameFolder folder, QObject* parent = nullptr);
    // Deletes the chat windows still open: they use the services.
    ~AppServices() override;

    // Where launcher.ini, report.ini, the notes and the game files are.
    const GameFolder& gameFolder() const { return gameFolder_; }
    // The game clients this launcher started (`cmds`) and the close sequence.
    GameClients& gameClients() { return gameClients_; }
    // The updater window's file synchronisation; it runs once per run.
    SyncJob& syncJob() { return syncJob_; }
    // The start-up task of the launcher window.
    StartupTask& startupTask() { return startupTask_; }
    CheatMonitor& cheatMonitor() { return cheatMonitor_; }

    // The chat session: connection, own nickname, online and block lists.
    ChatClient& chatClient() { return chatClient_; }
    // The open private chat windows, one per peer nickname.
    PrivateChatWindows& privateChatWindows() { return privateChatWindows_; }
    // Decodes the received pictures of the chat windows.
    PictureWorker& pictureWorker() { return pictureWorker_; }

    // A public chat window, deleted with the services if still open.
    void keepChatWindow(QWidget* window);

  private:
    PictureWorker pictureWorker_; // first in, last out: the windows use it
    const GameFolder gameFolder_;
    CheatMonitor cheatMonitor_;
    GameClients gameClients_{gameFolder_};
    SyncJob syncJob_{gameFolder_};
    StartupTask startupTask_{gameFolder_, cheatMonitor_};
    ChatClient chatClient_;
    PrivateChatWindows privateChatWindows_{chatClient_, pictureWorker_};
    QList<QPointer<QWidget>> chatWindows_;
};

} // namespace bw::gui
