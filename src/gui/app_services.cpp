#include "gui/app_services.h"

#include "gui/chat_lines.h"
#include "gui/quit_application.h"

#include <QTimer>
#include <QWidget>

namespace bw::gui {

AppServices::AppServices(GameFolder folder, QObject* parent)
    : QObject(parent), gameFolder_(std::move(folder)) {
    // The chat reads the host that the start-up task found in report.ini.
    connect(&startupTask_, &StartupTask::chatServerHostRead, &chatClient_,
            &ChatClient::setChatServerHost);
    // Received pictures are decoded beside the connection, off the GUI thread.
    chatClient_.setPicturePreparer(&prepareChatPicture);

    connect(&gameClients_, &GameClients::allClientsEnded, this, [] { quitApplication(); });
    // The popup's own buttons aside, the launcher then quits.
    connect(&startupTask_, &StartupTask::reportConfigFailed, this,
            [this] { QTimer::singleShot(kReportFailureQuitMs, this, [] { quitApplication(); }); });
}

AppServices::~AppServices() {
    for (const QPointer<QWidget>& window : std::as_const(chatWindows_)) {
        delete window.data();
    }
    privateChatWindows_.closeAll();
}

void AppServices::keepChatWindow(QWidget* window) {
    chatWindows_.removeAll(nullptr);
    chatWindows_.append(window);
}

} // namespace bw::gui
