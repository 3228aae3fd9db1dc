#pragma once

#include "core/chat/chat_message.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QTcpServer>
#include <QWebSocketServer>
#include <deque>

class QWebSocket;

// The chat server: WebSocket on /ws, speaking the launcher's chat messages.
// Logins (with optional passwords and verified users from the users file),
// public "chat" and "image" stamped with the server time and sent to
// everyone, the last public messages as "history", private messages to both
// parties, blocking.
class ChatService : public QObject {
  public:
    struct Options {
        QString usersFile = QStringLiteral("chat-users.json");
        qint64 maxMessageSize = 64 * 1024 * 1024; // a picture of about 45 MiB in Base64
        int historySize = 50;
        // A client that lets this much pile up unread is dropped.
        qint64 maxPendingOutput = 256 * 1024 * 1024;
    };

    explicit ChatService(Options options, QObject* parent = nullptr);
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return listener_.serverPort(); }

  private:
    struct Client {
        QByteArray nickname; // empty until logged in
        bool verified = false;
        bool loggingIn = false;
    };

    void accept();
    void receive(QWebSocket* socket, const QByteArray& body);
    void login(QWebSocket* socket, const bw::ChatMessage& message);
    void finishLogin(QWebSocket* socket, const QByteArray& nickname, bool verified);
    void refuse(QWebSocket* socket, const QString& why);
    void drop(QWebSocket* socket);
    void sendTo(QWebSocket* socket, const bw::ChatMessage& message);
    void sendText(QWebSocket* socket, const QString& text);
    void broadcast(const bw::ChatMessage& message, QWebSocket* except = nullptr);
    QWebSocket* findOnline(const QByteArray& nickname) const;
    static bw::ChatMessage systemError(const QString& text);

    Options options_;
    QTcpServer listener_; // hands sockets to server_ with Nagle's delay off
    QWebSocketServer server_;
    QHash<QWebSocket*, Client> clients_;
    QList<QWebSocket*> online_; // logged in, in the order they came
    std::deque<bw::ChatMessage> history_;
    QHash<QByteArray, QSet<QByteArray>> blocks_; // who -> whom they block
};
