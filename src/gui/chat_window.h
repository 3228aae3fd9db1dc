#pragma once

#include "core/chat/chat_message.h"
#include "gui/chat_window_frame.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QVariant>

class QLineEdit;
class QListView;
class QPushButton;
class QScrollArea;

namespace bw {
class ChatClient;
}

namespace bw::gui {

class AppServices;
class PictureWorker;
class PrivateChatWindows;
class VerifiedMarks;
class enterToSendEntry;

// "Ortak Sohbet": the login, the public history, the online list with its
// user menu, the entries. The window that logs in receives the session's
// public lines, notices and online list until that connection ends; closing
// it closes that connection. Deleted when closed.
class PublicChatWindow : public ChatWindowFrame {
    Q_OBJECT

  public:
    PublicChatWindow(ChatClient& chat, PrivateChatWindows& privateWindows, PictureWorker& pictures);
    ~PublicChatWindow() override;

    // Appends the line of a received "chat", "history" or "image" message;
    // nothing for a blocked nickname.
    // picture: the chat client's prepared picture, if any.
    void AdChatMessage(const ChatMessage& message, const QVariant& picture = {});
    // Appends a centred, italic notice line.
    void addSystemMessage(const QString& text);
    // Appends the line that says peer wrote in private, with the button that
    // opens the conversation.
    void addHeldBackLine(const QByteArray& peer);

    // The nickname of a row of the online list as this window shows it;
    // empty when row is out of range.
    QByteArray userAt(int row) const;

    // The block and unblock actions of the user menu.
    void blockAction(const QByteArray& nickname);
    void unblockAction(const QByteArray& nickname);

  private:
    void openLoginDialog();
    void startLogin(const QByteArray& nick, const QByteArray& password);
    void followSession();
    void leaveSession();
    void sendMessageLogic();
    void showErrorDialog(const QString& text);
    void appendLine(QWidget* line);

    ChatClient& chat_;
    PrivateChatWindows& privateWindows_;
    PictureWorker& pictures_;
    QList<QMetaObject::Connection> session_; // while this window follows the session

    QWidget* history_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QListView* userList_ = nullptr;
    VerifiedMarks* users_ = nullptr; // what userList_ shows
    QLineEdit* nicknameEntry_ = nullptr;
    QPushButton* connectBtn_ = nullptr;
    enterToSendEntry* messageEntry_ = nullptr;
    QPushButton* sendBtn_ = nullptr;
};

// Opens a new public chat window on the application's chat services.
PublicChatWindow* showChatWindow(AppServices& services);

} // namespace bw::gui
