#pragma once

#include "admission.h"
#include "chat_auth.h"
#include "chat_options.h"
#include "client_session.h"
#include "cluster_link.h"
#include "core/chat/chat_message.h"
#include "nickname_policy.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTcpSocket>
#include <QWebSocketServer>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class QTimer;
class QWebSocket;
class RedisLink;

// The chat server: WebSocket on /ws, speaking the launcher's chat messages.
// Logins (with optional passwords and verified users from the users file),
// public "chat" and "image" stamped with the server time and sent to
// everyone, the last public messages as "history", private messages to both
// parties, blocking. Every client is held to the limits below, so that one
// of them cannot take the chat away from the others.
class ChatService : public QObject {
  public:
    using Options = ChatOptions;

    explicit ChatService(Options options, QObject* parent = nullptr);
    // Reads the users file; false with the reason when the server must not
    // start with it.
    bool loadUsers(QString* error);
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return admission_.port(); }
    // Joins the other nodes behind the same Redis (keys under prefix);
    // ready runs once the node knows who is online elsewhere.
    void useRedis(RedisLink* link, const QByteArray& prefix, std::function<void()> ready);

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
    QString conflict(const QByteArray& nickname) const;
    void finishLogin(QWebSocket* socket, const QByteArray& nickname, bool verified);
    void refuse(QWebSocket* socket, const QString& why);
    void drop(QWebSocket* socket);
    void sendTo(QWebSocket* socket, const bw::ChatMessage& message);
    void sendFrame(QWebSocket* socket, const QByteArray& frame);
    void broadcast(const bw::ChatMessage& message, QWebSocket* except = nullptr);
    void addToHistory(const bw::ChatMessage& message);
    qint64 nowMs() const { return clock_.elapsed(); }
    static bw::ChatMessage systemError(const QString& text);

    // Several nodes through Redis.
    struct RemoteUser {
        QByteArray node;
        QByteArray key;
        bool verified = false;
    };
    void claim(QWebSocket* socket, const QByteArray& nickname, bool verified);
    void publish(ClusterRecord::Kind kind, const QByteArray& target, const bw::ChatMessage& m);
    void fromCluster(const ClusterRecord& record);
    void deliver(const bw::ChatMessage& message, const QByteArray& node);
    void sendToNamed(const QByteArray& nickname, const bw::ChatMessage& message);
    void addRemote(const QByteArray& nickname, const QByteArray& node, bool verified);
    void removeRemote(const QByteArray& nickname);
    void redisUp();
    void redisDown();
    void redisResubscribed();
    void syncRemoteUsers(const std::function<void()>& done);
    void updateRemoteUsers(const QList<OnlineName>& online, const QList<QByteArray>& before);
    void heartbeat();
    void becomeReady();
    OnlineName onlineName(const ClientSession& client) const;

    ClusterLink* cluster_ = nullptr;
    std::function<void()> ready_;
    QTimer* heartbeat_ = nullptr;
    QHash<QByteArray, RemoteUser> remote_;     // nickname -> user online on another node
    QHash<QByteArray, QByteArray> remoteKeys_; // lookalike key -> that nickname
    QHash<QByteArray, qint64> nodeSeen_;       // node -> last heard of (nowMs)

    Options options_;
    NicknamePolicy policy_;
    QElapsedTimer clock_;
    ChatAuth auth_;       // logins: the users file, passwords and their locks
    Admission admission_; // hands sockets to server_ with Nagle's delay off
    QWebSocketServer server_;
    QHash<QString, QTcpSocket*> handshaking_; // "address port" -> socket

    QHash<QWebSocket*, ClientSession> clients_;
    QList<QWebSocket*> online_;             // logged in, in the order they came
    QHash<QByteArray, QWebSocket*> byName_; // online nickname -> client
    QHash<QByteArray, QWebSocket*> byKey_;  // lookalike key -> online client
    std::deque<bw::ChatMessage> history_;
    qint64 historyBytes_ = 0;
    QHash<QByteArray, QSet<QByteArray>> blocks_; // who -> whom they block
};
