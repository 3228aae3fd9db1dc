/*
 * Accepts WebSocket clients and takes each through login before passing its messages to the
 * ChatRoom. A TCP connection from Admission is recorded by peer address and port in handshaking_,
 * handed to QWebSocketServer, and matched again in accept once the handshake ends. receive then
 * rate-limits and parses each message, and handle sends clients without a name to login, which
 * checks the name policy, room conflicts and registered look-alikes, then either claims the name
 * at once or runs a delayed asynchronous password check. claim asks Redis for the name while a
 * cluster is up, finishLogin enters the room, and drop frees everything a closed client held.
 */
#include "chat_service.h"

#include "cluster_link.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>

namespace bw::server {

using bw::ChatMessage;

namespace {

// Uses QString trimming, so Unicode white space is removed as well as ASCII.
QByteArray trimmed(const QByteArray& text) {
    return QString::fromUtf8(text).trimmed().toUtf8();
}

// The key that joins the raw TCP socket to its WebSocket: the same peer address and port seen on
// both sides.
QString peerKey(const QHostAddress& address, quint16 port) {
    return address.toString() + QLatin1Char(' ') + QString::number(port);
}

} // namespace

ChatService::ChatService(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)),
      policy_(options_.maxNicknameBytes, options_.maxNicknameCharacters), auth_(options_, policy_),
      admission_(options_.maxConnectionsPerAddress),
      server_(QStringLiteral("brambleway-chat"), QWebSocketServer::NonSecureMode),
      room_(options_, policy_, auth_, clients_) {
    clock_.start();
    server_.setMaxPendingConnections(1024);
    // Our own timer (acceptTcp) ends a handshake first, at a time spread out.
    server_.setHandshakeTimeout(2 * options_.handshakeTimeoutMs);
    connect(&server_, &QWebSocketServer::newConnection, this, &ChatService::accept);
    // Passes the room's ready signal on unchanged.
    connect(&room_, &ChatRoom::ready, this, &ChatService::ready);
}

bool ChatService::loadUsers(QString* error) {
    return auth_.loadUsers(error);
}

bool ChatService::listen(const QHostAddress& address, quint16 port) {
    // The port is opened by Admission; server_ gets each connection only through handleConnection
    // in acceptTcp.
    connect(&admission_, &Admission::connection, this, &ChatService::acceptTcp);
    return admission_.listen(address, port);
}

void ChatService::acceptTcp(QTcpSocket* socket) {
    const QString key = peerKey(socket->peerAddress(), socket->peerPort());
    // Recorded before the handshake so accept can find the TCP socket again; the destroyed hook
    // removes the entry only if it still holds this socket, as a newer connection may reuse the
    // key.
    handshaking_.insert(key, socket);
    connect(socket, &QObject::destroyed, this, [this, key, socket] {
        if (handshaking_.value(key) == socket) {
            handshaking_.remove(key);
        }
    });
    // A connection that has not finished its handshake in time is cut off
    // (QWebSocketServer's own time-out waits for a first byte).
    Admission::setDeadline(socket, options_.handshakeTimeoutMs);
    // Chat lines are small and go out one by one: send each at once.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // A bounded read per turn of the event loop: the rest waits in the
    // kernel until the other clients have had their turn.
    socket->setReadBufferSize(options_.readChunk);
    server_.handleConnection(socket);
}

void ChatService::accept() {
    while (QWebSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        QTcpSocket* tcp = handshaking_.take(peerKey(socket->peerAddress(), socket->peerPort()));
        // A WebSocket with no recorded TCP socket, or with a path other than /ws, is closed as a
        // policy violation and its TCP socket is released to Admission.
        if (!tcp || socket->requestUrl().path() != QLatin1String("/ws")) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
            if (tcp) {
                admission_.release(tcp);
                tcp->deleteLater();
            }
            continue;
        }
        // The handshake deadline ends here; the login timer takes over.
        Admission::clearDeadline(tcp);
        // Qt closes a connection whose message grows over the limit (1009)
        // without buffering it.
        socket->setMaxAllowedIncomingMessageSize(quint64(options_.largestMessage()));
        socket->setMaxAllowedIncomingFrameSize(quint64(options_.largestMessage()));
        ClientSession::readInChunks(tcp, options_);

        // Built with the service clock, which takeTokens in receive also reads.
        ClientSession client(socket, tcp, options_, clock_.nsecsElapsed());
        client.loginTimer = new QTimer(socket);
        client.loginTimer->setSingleShot(true);
        // Aborts only a client that is closing, or one without a name that is neither checking a
        // password nor claiming; those two waits are left to finish, and finishLogin stops the
        // timer.
        connect(client.loginTimer, &QTimer::timeout, this, [this, socket] {
            const auto it = clients_.find(socket);
            if (it != clients_.end() &&
                (it->closing || (it->nickname.isEmpty() && !it->loggingIn && !it->claiming))) {
                socket->abort(); // no login in time, or a refused one left open
            }
        });
        client.loginTimer->start(Admission::spreadOut(options_.loginTimeoutMs));
        clients_.insert(socket, client);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) {
                    const QByteArray body = text.toUtf8();
                    // Text is measured in UTF-8 bytes, the same unit as binary messages, for the
                    // rate limit.
                    receive(socket, body.size(), body);
                });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, socket](const QByteArray& bytes) { receive(socket, bytes.size(), bytes); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { drop(socket); });
        // From here the socket goes with its WebSocket (drop()).
        disconnect(tcp, &QAbstractSocket::disconnected, tcp, &QObject::deleteLater);
    }
}

void ChatService::sendTo(QWebSocket* socket, const ChatMessage& message) {
    room_.sendTo(socket, message);
}

void ChatService::refuse(QWebSocket* socket, const QString& why) {
    // The error goes out before the close; the entry stays in clients_ marked closing, so receive
    // ignores anything more it sends.
    sendTo(socket, ChatRoom::systemError(why));
    const auto it = clients_.find(socket);
    if (it == clients_.end()) {
        return;
    }
    it->closing = true;
    // A peer that does not answer the close is cut off shortly after.
    it->loginTimer->start(std::min(options_.loginTimeoutMs, 2000));
    // Guarded, since the close below may drop the client and schedule the TCP socket for deletion.
    const QPointer<QTcpSocket> tcp = it->tcp;
    socket->close(); // may end the client (drop) right here
    // The descriptor goes as soon as the answer is out, also when the peer
    // keeps sending instead of answering the close.
    if (tcp) {
        tcp->disconnectFromHost();
    }
}

void ChatService::drop(QWebSocket* socket) {
    const auto it = clients_.find(socket);
    if (it == clients_.end()) {
        return;
    }
    // A copy taken before the erase, so room_.leave below still sees the nickname and key.
    const ClientSession client = it.value();
    clients_.erase(it);
    socket->deleteLater();
    client.gone->store(true); // a password check not yet started is skipped
    admission_.release(client.tcpKey);
    if (client.tcp) {
        client.tcp->deleteLater(); // after the WebSocket above it
    }
    // endCheck balances the beginCheck of login only while the check was pending.
    if (client.loggingIn) {
        auth_.endCheck(); // its place in the queue is free at once
    }
    room_.leave(socket, client);
}

void ChatService::receive(QWebSocket* socket, qint64 size, const QByteArray& body) {
    const auto it = clients_.find(socket);
    // A closing client's messages are ignored without a reply.
    if (it == clients_.end() || it->closing) {
        return;
    }
    ClientSession& client = it.value();
    // Each message costs its size in tokens; a refused message counts toward floodLimit, passing
    // it ends the connection, and below it the sender is only warned.
    if (!client.takeTokens(size, clock_.nsecsElapsed())) {
        if (client.refuseOne() > options_.floodLimit) {
            refuse(socket, QStringLiteral("Çok fazla mesaj gönderdiniz; bağlantınız kesildi."));
        } else {
            sendTo(socket, ChatRoom::systemError(QStringLiteral(
                               "Çok hızlı mesaj gönderiyorsunuz; mesajınız iletilmedi.")));
        }
        return;
    }
    client.accepted();
    // A parse failure is answered with the parser's own error message.
    auto read = bw::readChatMessage(body);
    if (!read) {
        sendTo(socket,
               ChatRoom::systemError(QStringLiteral("Geçersiz mesaj: ") + read.error().message));
        return;
    }
    handle(socket, *read);
}

void ChatService::handle(QWebSocket* socket, const ChatMessage& m) {
    const ClientSession& client = clients_[socket];
    if (client.nickname.isEmpty()) {
        // While a password check or claim is pending, further messages are dropped without a
        // reply, so a second login cannot start.
        if (client.loggingIn || client.claiming) {
            return;
        }
        if (m.Type != "login") {
            sendTo(socket, ChatRoom::systemError(QStringLiteral("Önce giriş yapmalısınız.")));
            return;
        }
        login(socket, m);
        return;
    }
    room_.handle(socket, m);
}

void ChatService::login(QWebSocket* socket, const ChatMessage& message) {
    ClientSession& client = clients_[socket];
    // The login timer stops during the checks; refuse starts it again for the close.
    client.loginTimer->stop();
    const QByteArray nickname = trimmed(message.Nickname);
    QString why = policy_.check(nickname);
    if (why.isEmpty()) {
        why = room_.conflict(nickname);
    }
    auth_.reloadIfChanged();
    const QByteArray name = policy_.normalized(nickname);
    if (why.isEmpty() && auth_.looksRegistered(name)) {
        why = QStringLiteral("Bu nickname kayıtlı bir kullanıcınınkine çok benziyor.");
    }
    if (!why.isEmpty()) {
        refuse(socket, why);
        return;
    }
    const std::optional<ChatUser> registered = auth_.user(name);
    // Unregistered names without a password, and registered ones with an empty hash, log in
    // without a check; an unregistered name with a password goes on to the check with no user.
    if (!registered && message.Password.isEmpty()) {
        claim(socket, nickname, false);
        return;
    }
    if (registered && registered->passwordHash.isEmpty()) {
        claim(socket, nickname, registered->verified);
        return;
    }
    if (auth_.busy()) {
        refuse(socket, QStringLiteral("Sunucu şu anda çok meşgul; biraz sonra yeniden deneyin."));
        return;
    }
    // Locks apply only to registered names.
    why = registered ? auth_.lockReason(name, client.address) : QString();
    if (!why.isEmpty()) {
        refuse(socket, why);
        return;
    }
    // After wrong passwords the next try for this name or from this
    // address waits a little longer each time.
    client.loggingIn = true;
    // Counted until passwordChecked or drop calls endCheck.
    auth_.beginCheck();
    QPointer<QWebSocket> guard(socket);
    const QByteArray password = message.Password;
    // The guard and the clients_ lookup skip a client that left meanwhile, whose count drop has
    // already freed.
    QTimer::singleShot(auth_.waitMs(name, client.address), this,
                       [this, guard, nickname, registered, password] {
                           if (!guard || !clients_.contains(guard.data())) {
                               return; // counted off when it left
                           }
                           checkPassword(guard.data(), nickname, registered, password);
                       });
}

void ChatService::checkPassword(QWebSocket* socket, const QByteArray& nickname,
                                const std::optional<ChatUser>& user, const QByteArray& password) {
    QPointer<QWebSocket> guard(socket);
    // The gone flag lets the check skip its work once drop sets it; the callback's guard may be
    // null by then.
    auth_.check(clients_.value(socket).gone, user, password,
                [this, guard, nickname, user](bool ok) {
                    passwordChecked(guard.data(), nickname, user, ok);
                });
}

void ChatService::passwordChecked(QWebSocket* socket, const QByteArray& nickname,
                                  const std::optional<ChatUser>& user, bool ok) {
    // auth_.checked runs even when the client has left, so the attempt still counts; endCheck is
    // then left to drop, which already ran.
    const auto it = socket ? clients_.find(socket) : clients_.end();
    const QByteArray name = policy_.normalized(nickname);
    auth_.checked(name, it != clients_.end() ? it->address : QString(), user.has_value(), ok);
    if (it == clients_.end()) {
        return;
    }
    it->loggingIn = false;
    auth_.endCheck();
    if (user && !ok) {
        const QString locked = auth_.lockReason(name, it->address);
        refuse(socket, locked.isEmpty() ? QStringLiteral("Şifre hatalı.") : locked);
        return;
    }
    // Checked again because another client may have taken the name during the wait.
    const QString why = room_.conflict(nickname);
    if (!why.isEmpty()) {
        refuse(socket, why);
        return;
    }
    // Verified only for a registered user whose record says so.
    claim(socket, nickname, user && user->verified);
}

void ChatService::finishLogin(QWebSocket* socket, const QByteArray& nickname, bool verified) {
    // Sets the session's name, key and flag before enter, which indexes them.
    ClientSession& client = clients_[socket];
    client.nickname = nickname;
    client.key = policy_.lookalikeKey(nickname);
    client.verified = verified;
    client.loginTimer->stop();
    room_.enter(socket);
}

void ChatService::useRedis(RedisLink* link, const QByteArray& prefix) {
    // The link is parented to the service, and the room connects its signals before start.
    cluster_ = new ClusterLink(link, prefix, this);
    room_.useCluster(cluster_);
    cluster_->start();
}

// In a cluster the name is granted by Redis before the login ends.
void ChatService::claim(QWebSocket* socket, const QByteArray& nickname, bool verified) {
    // Without a cluster, or while it is down, the name is granted locally at once.
    if (!cluster_ || !cluster_->isUp()) {
        finishLogin(socket, nickname, verified);
        return;
    }
    ClientSession& client = clients_[socket];
    client.claiming = true;
    const OnlineName name{cluster_->node(), policy_.lookalikeKey(nickname), nickname, verified};
    QPointer<QWebSocket> guard(socket);
    cluster_->claim(name, [this, guard, name](ClusterLink::Claim result) {
        // A name granted by Redis but not used, because the client left or a local conflict arose,
        // is released again.
        const auto release = [&] {
            if (result == ClusterLink::Claim::Granted) {
                cluster_->release(name);
            }
        };
        const auto it = guard ? clients_.find(guard.data()) : clients_.end();
        if (it == clients_.end()) {
            release();
            return;
        }
        it->claiming = false;
        // Even a granted name is checked against the room, since local state may have changed
        // while Redis answered.
        const QString why = result == ClusterLink::Claim::Taken
                                ? QStringLiteral("Bu nickname zaten kullanımda.")
                                : room_.conflict(name.nickname);
        if (!why.isEmpty()) {
            release();
            refuse(guard.data(), why);
            return;
        }
        finishLogin(guard.data(), name.nickname, name.verified);
    });
}

} // namespace bw::server
