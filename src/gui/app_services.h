#pragma once

#include "core/chat/chat_client.h"
#include "gui/private_chat_window.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace bw::gui {

// The application object: owns the services that outlive any one window and
// hands them to the windows. One per run (one per test).
class AppServices : public QObject {
    Q_OBJECT

  public:
    explicit AppServices(QObject* parent = nullptr);
    // Deletes the chat windows still open: they use the services.
    ~AppServices() override;

    // The chat session: connection, own nickname, online and block lists.
    ChatClient& chatClient() { return chatClient_; }
    // The open private chat windows, one per peer nickname.
    PrivateChatWindows& privateChatWindows() { return privateChatWindows_; }

    // A public chat window, deleted with the services if still open.
    void keepChatWindow(QWidget* window);

  private:
    ChatClient chatClient_;
    PrivateChatWindows privateChatWindows_{chatClient_};
    QList<QPointer<QWidget>> chatWindows_;
};

} // namespace bw::gui
