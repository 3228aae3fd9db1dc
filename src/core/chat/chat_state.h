#pragma once

#include "core/chat/chat_connection.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <memory>
#include <mutex>

namespace bw {

// The online-user list of one public chat window: nicknames in display
// order. Guarded by ChatState::userStatusMutex like userStatus.
struct OnlineUsers {
    QList<QByteArray> userListData;
};

// The chat's process-wide state with its locks.
class ChatState {
  public:
    // chatConn and userNickname, read and replaced together.
    struct Session {
        std::shared_ptr<ChatConnection> chatConn;
        QByteArray userNickname;
    };
    Session session() const;
    std::shared_ptr<ChatConnection> chatConn() const { return session().chatConn; }
    QByteArray userNickname() const { return session().userNickname; }
    void setSession(std::shared_ptr<ChatConnection> connection, QByteArray nickname);
    // Clears chatConn and userNickname when chatConn is still connection;
    // a newer connection is left alone.
    void clearSessionIf(const std::shared_ptr<ChatConnection>& connection);

    // One login at a time: false while another login is under way or a
    // connection is open.
    bool beginLogin();
    void endLogin();

    // userStatus and every window's userListData.
    std::mutex userStatusMutex;
    QHash<QByteArray, bool> userStatus;

    bool isUserBlocked(const QByteArray& nickname) const;
    void blockUser(const QByteArray& nickname);
    void unblockUser(const QByteArray& nickname);

  private:
    mutable std::mutex sessionMutex_;
    Session session_;
    bool loginInProgress_ = false;

    mutable std::mutex blockedMutex_;
    QHash<QByteArray, bool> blockedUsers_;
};

// The one instance of the process.
ChatState& chatState();

} // namespace bw
