#pragma once

#include "chat_auth.h"
#include "chat_options.h"
#include "client_session.h"
#include "cluster_link.h"
#include "nickname_policy.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <deque>

class QTimer;
class QWebSocket;

namespace bw::server {

// The room the logged-in clients share: who is online (here and on the
// other nodes of a cluster), one handler per kind of message a client
// sends, the public history and each user's blocks.
class ChatRoom : public QObject {
    Q_OBJECT
  public:
    using Sessions = QHash<QWebSocket*, ClientSession>;

    ChatRoom(const ChatOptions& options, const NicknamePolicy& policy, const ChatAuth& auth,
             Sessions& sessions, QObject* parent = nullptr);

    // Joins the other nodes through the cluster; ready() once this node
    // knows who is online elsewhere.
    void useCluster(ClusterLink* cluster);

    // Why nickname may not log in now (taken, or a look-alike of one
    // online), or empty.
    QString conflict(const QByteArray& nickname) const;
    // The session of socket has logged in: it gets the online list and the
    // history, the others its join.
    void enter(QWebSocket* socket);
    // It has gone: the others get its leave.
    void leave(QWebSocket* socket, const ClientSession& client);
    // A message of a logged-in client.
    void handle(QWebSocket* socket, const bw::ChatMessage& m);

    void sendTo(QWebSocket* socket, const bw::ChatMessage& message);
    static bw::ChatMessage systemError(const QString& text);

  signals:
    void ready();

  private:
    enum class Private { Delivered, Offline, Blocked };
    void onChat(QWebSocket* socket, const ClientSession& client, const bw::ChatMessage& m);
    void onImage(QWebSocket* socket, const ClientSession& client, const bw::ChatMessage& m);
    void onPrivate(QWebSocket* socket, const ClientSession& client, const bw::ChatMessage& m);
    void onBlock(QWebSocket* socket, const ClientSession& client, const bw::ChatMessage& m);
    void onUnblock(const ClientSession& client, const bw::ChatMessage& m);
    bool tooLong(QWebSocket* socket, const bw::ChatMessage& m);
    // A private message, stamped by the sender's node, to its recipient on
    // this node: the one rule for local and remote senders. A local sender
    // gets its copy here.
    Private deliverPrivate(const bw::ChatMessage& out, QWebSocket* sender);
    void sendFrame(QWebSocket* socket, const QByteArray& frame);
    void broadcast(const bw::ChatMessage& message, QWebSocket* except = nullptr);
    void addToHistory(const bw::ChatMessage& message);

    // Several nodes.
    struct RemoteUser {
        QByteArray node;
        QByteArray key;
        bool verified = false;
    };
    void publish(ClusterRecord::Kind kind, const QByteArray& target, const bw::ChatMessage& m);
    OnlineName onlineName(const ClientSession& client) const;
    void fromCluster(const ClusterRecord& record);
    void deliver(const bw::ChatMessage& message, const QByteArray& node);
    void addRemote(const QByteArray& nickname, const QByteArray& node, bool verified);
    void removeRemote(const QByteArray& nickname);
    void clusterUp();
    void clusterDown();
    void clusterResubscribed();
    void syncRemoteUsers(const std::function<void()>& done);
    void updateRemoteUsers(const QList<OnlineName>& online, const QList<QByteArray>& before);
    void heartbeat();
    void becomeReady();
    qint64 nowMs() const { return clock_.elapsed(); }

    const ChatOptions& options_;
    const NicknamePolicy& policy_;
    const ChatAuth& auth_;
    Sessions& sessions_;
    QElapsedTimer clock_;

    QList<QWebSocket*> online_;             // logged in, in the order they came
    QHash<QByteArray, QWebSocket*> byName_; // online nickname -> client
    QHash<QByteArray, QWebSocket*> byKey_;  // lookalike key -> online client
    std::deque<bw::ChatMessage> history_;
    qint64 historyBytes_ = 0;
    QHash<QByteArray, QSet<QByteArray>> blocks_; // who -> whom they block

    ClusterLink* cluster_ = nullptr;
    bool waitingForReady_ = false;
    QTimer* heartbeat_ = nullptr;
    QHash<QByteArray, RemoteUser> remote_;     // nickname -> user online on another node
    QHash<QByteArray, QByteArray> remoteKeys_; // lookalike key -> that nickname
    QHash<QByteArray, qint64> nodeSeen_;       // node -> last heard of (nowMs)
};

} // namespace bw::server
