#pragma once

#include "admission.h"
#include "chat_auth.h"
#include "chat_options.h"
#include "chat_room.h"
#include "client_session.h"
#include "nickname_policy.h"

#include <QElapsedTimer>
#include <QHash>
#include <QWebSocketServer>

class QTcpSocket;
class QWebSocket;

namespace bw::server {

class ClusterLink;
class RedisLink;

// The chat server: WebSocket on /ws, speaking the launcher's chat messages.
// Logins (with optional passwords and verified users from the users file),
// public "chat" and "image" stamped with the server time and sent to
// everyone, the last public messages as "history", private messages to both
// parties, blocking. Every client is held to the limits of ChatOptions, so
// that one of them cannot take the chat away from the others.
//
// It takes the connections (Admission), holds each client's session and
// leads it through the login (ChatAuth; ClusterLink grants the name in a
// cluster) into the room (ChatRoom).
class ChatService : public QObject {
    Q_OBJECT
  public:
    using Options = ChatOptions;

    explicit ChatService(Options options, QObject* parent = nullptr);
    // Reads the users file; false with the reason when the server must not
    // start with it.
    bool loadUsers(QString* error);
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return admission_.port(); }
    // Joins the other nodes behind the same Redis (keys under prefix).
    void useRedis(RedisLink* link, const QByteArray& prefix);

  signals:
    // In a cluster: the node knows who is online elsewhere.
    void ready();

  private:
    void acceptTcp(QTcpSocket* socket);
    void accept();
    void receive(QWebSocket* socket, qint64 size, const QByteArray& body);
    void handle(QWebSocket* socket, const bw::ChatMessage& m);
    void login(QWebSocket* socket, const bw::ChatMessage& message);
    void checkPassword(QWebSocket* socket, const QByteArray& nickname,
                       const std::optional<ChatUser>& user, const QByteArray& password);
    void passwordChecked(QWebSocket* socket, const QByteArray& nickname,
                         const std::optional<ChatUser>& user, bool ok);
    void claim(QWebSocket* socket, const QByteArray& nickname, bool verified);
    void finishLogin(QWebSocket* socket, const QByteArray& nickname, bool verified);
    void refuse(QWebSocket* socket, const QString& why);
    void drop(QWebSocket* socket);
    void sendTo(QWebSocket* socket, const bw::ChatMessage& message);

    Options options_;
    NicknamePolicy policy_;
    QElapsedTimer clock_;
    ChatAuth auth_;       // logins: the users file, passwords and their locks
    Admission admission_; // hands sockets to server_ with Nagle's delay off
    QWebSocketServer server_;
    QHash<QString, QTcpSocket*> handshaking_; // "address port" -> socket
    ChatRoom::Sessions clients_;
    ChatRoom room_;
    ClusterLink* cluster_ = nullptr;
};

} // namespace bw::server
