#include "chat_service.h"

#include "chat_users.h"

#include <QDateTime>
#include <QPointer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QWebSocket>

using bw::ChatMessage;

namespace {

constexpr int kMaxNicknameLength = 32;

qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

QByteArray trimmed(const QByteArray& text) {
    return QString::fromUtf8(text).trimmed().toUtf8();
}

} // namespace

ChatService::ChatService(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)),
      server_(QStringLiteral("brambleway-chat"), QWebSocketServer::NonSecureMode) {
    server_.setMaxPendingConnections(1024);
    connect(&server_, &QWebSocketServer::newConnection, this, &ChatService::accept);
}

bool ChatService::listen(const QHostAddress& address, quint16 port) {
    listener_.setMaxPendingConnections(1024);
    connect(&listener_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = listener_.nextPendingConnection()) {
            // Chat lines are small and go out one by one: send each at once.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            server_.handleConnection(socket);
        }
    });
    return listener_.listen(address, port);
}

void ChatService::accept() {
    while (QWebSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        if (socket->requestUrl().path() != QLatin1String("/ws")) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
            continue;
        }
        // Qt closes a connection whose message grows over the limit (1009).
        socket->setMaxAllowedIncomingMessageSize(quint64(options_.maxMessageSize));
        socket->setMaxAllowedIncomingFrameSize(quint64(options_.maxMessageSize));
        clients_.insert(socket, Client{});
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { receive(socket, text.toUtf8()); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, socket](const QByteArray& bytes) { receive(socket, bytes); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { drop(socket); });
    }
}

ChatMessage ChatService::systemError(const QString& text) {
    ChatMessage message;
    message.Type = "system_error";
    message.Message = text.toUtf8();
    message.Timestamp = now();
    return message;
}

void ChatService::sendText(QWebSocket* socket, const QString& text) {
    if (socket->bytesToWrite() > options_.maxPendingOutput) {
        socket->abort(); // a client that does not read any more
        return;
    }
    socket->sendTextMessage(text);
}

void ChatService::sendTo(QWebSocket* socket, const ChatMessage& message) {
    sendText(socket, QString::fromUtf8(bw::writeChatMessage(message)));
}

void ChatService::broadcast(const ChatMessage& message, QWebSocket* except) {
    const QString text = QString::fromUtf8(bw::writeChatMessage(message));
    const QList<QWebSocket*> recipients = online_;
    for (QWebSocket* socket : recipients) {
        if (socket != except) {
            sendText(socket, text);
        }
    }
}

QWebSocket* ChatService::findOnline(const QByteArray& nickname) const {
    for (QWebSocket* socket : online_) {
        if (clients_.value(socket).nickname == nickname) {
            return socket;
        }
    }
    return nullptr;
}

void ChatService::refuse(QWebSocket* socket, const QString& why) {
    sendTo(socket, systemError(why));
    socket->close();
}

void ChatService::drop(QWebSocket* socket) {
    const auto it = clients_.find(socket);
    if (it == clients_.end()) {
        return;
    }
    const Client client = it.value();
    clients_.erase(it);
    socket->deleteLater();
    if (online_.removeOne(socket)) {
        ChatMessage leave;
        leave.Type = "leave";
        leave.Nickname = client.nickname;
        leave.Timestamp = now();
        broadcast(leave);
    }
}

void ChatService::receive(QWebSocket* socket, const QByteArray& body) {
    if (!clients_.contains(socket)) {
        return;
    }
    auto read = bw::readChatMessage(body);
    if (!read) {
        sendTo(socket, systemError(QStringLiteral("Geçersiz mesaj: ") + read.error().message));
        return;
    }
    const ChatMessage& m = *read;
    const Client client = clients_.value(socket);
    if (client.nickname.isEmpty()) {
        if (client.loggingIn) {
            return;
        }
        if (m.Type != "login") {
            sendTo(socket, systemError(QStringLiteral("Önce giriş yapmalısınız.")));
            return;
        }
        login(socket, m);
        return;
    }

    if (m.Type == "chat") {
        if (m.Message.trimmed().isEmpty()) {
            return;
        }
        ChatMessage out;
        out.Type = "chat";
        out.Nickname = client.nickname;
        out.Message = m.Message;
        out.Timestamp = now();
        broadcast(out);
        out.Type = "history";
        history_.push_back(out);
        while (int(history_.size()) > options_.historySize) {
            history_.pop_front();
        }
    } else if (m.Type == "image") {
        if (m.ImageData.isEmpty()) {
            return;
        }
        ChatMessage out;
        out.Type = "image";
        out.Nickname = client.nickname;
        out.ImageData = m.ImageData;
        out.ImageFormat = m.ImageFormat;
        out.Timestamp = now();
        broadcast(out);
    } else if (m.Type == "private_message") {
        if (m.Message.isEmpty() && m.ImageData.isEmpty()) {
            return;
        }
        QWebSocket* target = findOnline(m.Target);
        if (!target) {
            sendTo(socket,
                   systemError(
                       QStringLiteral("'%1' çevrimiçi değil.").arg(QString::fromUtf8(m.Target))));
            return;
        }
        if (blocks_.value(m.Target).contains(client.nickname)) {
            ChatMessage blocked;
            blocked.Type = "blocked_by";
            blocked.Nickname = m.Target;
            blocked.Timestamp = now();
            sendTo(socket, blocked);
            return;
        }
        ChatMessage out;
        out.Type = "private_message";
        out.Nickname = client.nickname;
        out.Target = m.Target;
        out.Message = m.Message;
        out.ImageData = m.ImageData;
        out.ImageFormat = m.ImageFormat;
        out.Timestamp = now();
        const QString text = QString::fromUtf8(bw::writeChatMessage(out));
        sendText(target, text);
        if (target != socket) {
            sendText(socket, text);
        }
    } else if (m.Type == "block") {
        if (!m.Target.isEmpty() && m.Target != client.nickname) {
            blocks_[client.nickname].insert(m.Target);
        }
    } else if (m.Type == "unblock") {
        blocks_[client.nickname].remove(m.Target);
    } else if (m.Type == "login") {
        sendTo(socket, systemError(QStringLiteral("Zaten giriş yaptınız.")));
    }
    // Other types are ignored.
}

void ChatService::login(QWebSocket* socket, const ChatMessage& message) {
    const QByteArray nickname = trimmed(message.Nickname);
    if (nickname.isEmpty()) {
        refuse(socket, QStringLiteral("Nickname boş olamaz"));
        return;
    }
    if (QString::fromUtf8(nickname).size() > kMaxNicknameLength) {
        refuse(socket,
               QStringLiteral("Nickname en fazla %1 karakter olabilir.").arg(kMaxNicknameLength));
        return;
    }
    if (findOnline(nickname)) {
        refuse(socket, QStringLiteral("Bu nickname zaten kullanımda."));
        return;
    }
    const std::optional<ChatUser> user = ChatUsers(options_.usersFile).find(nickname);
    if (!user || user->passwordHash.isEmpty()) {
        finishLogin(socket, nickname, user && user->verified);
        return;
    }
    // The slow hash runs off the event loop; the client waits for its answer.
    clients_[socket].loggingIn = true;
    QPointer<QWebSocket> guard(socket);
    QPointer<ChatService> self(this);
    const QByteArray password = message.Password;
    const ChatUser registered = *user;
    QThreadPool::globalInstance()->start([self, guard, password, registered] {
        const bool ok = verifyPassword(password, registered.passwordHash);
        if (!self) {
            return;
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, guard, ok, registered] {
                if (!self || !guard || !self->clients_.contains(guard.data())) {
                    return;
                }
                self->clients_[guard.data()].loggingIn = false;
                if (!ok) {
                    self->refuse(guard.data(), QStringLiteral("Şifre hatalı."));
                } else if (self->findOnline(registered.nickname)) {
                    self->refuse(guard.data(), QStringLiteral("Bu nickname zaten kullanımda."));
                } else {
                    self->finishLogin(guard.data(), registered.nickname, registered.verified);
                }
            },
            Qt::QueuedConnection);
    });
}

void ChatService::finishLogin(QWebSocket* socket, const QByteArray& nickname, bool verified) {
    Client& client = clients_[socket];
    client.nickname = nickname;
    client.verified = verified;
    online_.append(socket);

    ChatMessage list;
    list.Type = "user_list";
    list.Timestamp = now();
    for (QWebSocket* other : online_) {
        const Client& entry = clients_[other];
        list.UserList.append(bw::UserInfo{entry.nickname, entry.verified});
    }
    sendTo(socket, list);
    for (const ChatMessage& old : history_) {
        sendTo(socket, old);
    }
    ChatMessage join;
    join.Type = "join";
    join.Nickname = nickname;
    join.IsVerified = verified;
    join.Timestamp = now();
    broadcast(join, socket);
}
