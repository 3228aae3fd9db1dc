#include "chat_service.h"

#include "base/log.h"
#include "cluster_link.h"

#include <QDateTime>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <cmath>

using bw::ChatMessage;

namespace {

qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

ChatMessage joinOf(const QByteArray& nickname, bool verified) {
    ChatMessage join;
    join.Type = "join";
    join.Nickname = nickname;
    join.IsVerified = verified;
    join.Timestamp = now();
    return join;
}

ChatMessage leaveOf(const QByteArray& nickname) {
    ChatMessage leave;
    leave.Type = "leave";
    leave.Nickname = nickname;
    leave.Timestamp = now();
    return leave;
}

QByteArray trimmed(const QByteArray& text) {
    return QString::fromUtf8(text).trimmed().toUtf8();
}

QString peerKey(const QHostAddress& address, quint16 port) {
    return address.toString() + QLatin1Char(' ') + QString::number(port);
}

// A node refreshes its users in Redis every second; a node not heard of
// for as long as they hold there has gone with its users.
constexpr int kHeartbeatMs = 1000;
constexpr int kNodeSilenceMs = ClusterLink::kUserTtlMs;

} // namespace

ChatService::ChatService(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)),
      policy_(options_.maxNicknameBytes, options_.maxNicknameCharacters), auth_(options_, policy_),
      admission_(options_.maxConnectionsPerAddress),
      server_(QStringLiteral("brambleway-chat"), QWebSocketServer::NonSecureMode) {
    clock_.start();
    server_.setMaxPendingConnections(1024);
    // Our own timer (acceptTcp) ends a handshake first, at a time spread out.
    server_.setHandshakeTimeout(2 * options_.handshakeTimeoutMs);
    connect(&server_, &QWebSocketServer::newConnection, this, &ChatService::accept);
}

bool ChatService::loadUsers(QString* error) {
    return auth_.loadUsers(error);
}

bool ChatService::listen(const QHostAddress& address, quint16 port) {
    admission_.onConnection = [this](QTcpSocket* socket) { acceptTcp(socket); };
    return admission_.listen(address, port);
}

void ChatService::acceptTcp(QTcpSocket* socket) {
    const QString key = peerKey(socket->peerAddress(), socket->peerPort());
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
        if (!tcp || socket->requestUrl().path() != QLatin1String("/ws")) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
            if (tcp) {
                admission_.release(tcp);
                tcp->deleteLater();
            }
            continue;
        }
        Admission::clearDeadline(tcp);
        // Qt closes a connection whose message grows over the limit (1009)
        // without buffering it.
        socket->setMaxAllowedIncomingMessageSize(quint64(options_.largestMessage()));
        socket->setMaxAllowedIncomingFrameSize(quint64(options_.largestMessage()));
        ClientSession::readInChunks(tcp, options_);

        ClientSession client(socket, tcp, options_, clock_.nsecsElapsed());
        client.loginTimer = new QTimer(socket);
        client.loginTimer->setSingleShot(true);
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
                    receive(socket, body.size(), body);
                });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, socket](const QByteArray& bytes) { receive(socket, bytes.size(), bytes); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { drop(socket); });
        // From here the socket goes with its WebSocket (drop()).
        disconnect(tcp, &QAbstractSocket::disconnected, tcp, &QObject::deleteLater);
    }
}

ChatMessage ChatService::systemError(const QString& text) {
    ChatMessage message;
    message.Type = "system_error";
    message.Message = text.toUtf8();
    message.Timestamp = now();
    return message;
}

void ChatService::sendFrame(QWebSocket* socket, const QByteArray& frame) {
    const auto it = clients_.find(socket);
    if (it != clients_.end()) {
        it->send(frame);
    }
}

void ChatService::sendTo(QWebSocket* socket, const ChatMessage& message) {
    sendFrame(socket, ClientSession::frameOf(message));
}

void ChatService::broadcast(const ChatMessage& message, QWebSocket* except) {
    const QByteArray frame = ClientSession::frameOf(message);
    const QList<QWebSocket*> recipients = online_;
    for (QWebSocket* socket : recipients) {
        if (socket != except) {
            sendFrame(socket, frame);
        }
    }
}

void ChatService::refuse(QWebSocket* socket, const QString& why) {
    sendTo(socket, systemError(why));
    const auto it = clients_.find(socket);
    if (it == clients_.end()) {
        return;
    }
    it->closing = true;
    // A peer that does not answer the close is cut off shortly after.
    it->loginTimer->start(std::min(options_.loginTimeoutMs, 2000));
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
    const ClientSession client = it.value();
    clients_.erase(it);
    socket->deleteLater();
    client.gone->store(true); // a password check not yet started is skipped
    admission_.release(client.tcpKey);
    if (client.tcp) {
        client.tcp->deleteLater(); // after the WebSocket above it
    }
    if (client.loggingIn) {
        auth_.endCheck(); // its place in the queue is free at once
    }
    if (online_.removeOne(socket)) {
        byName_.remove(client.nickname);
        byKey_.remove(client.key);
        // Blocks outlive the connection only for registered names: anyone may
        // take a free name next.
        if (!auth_.isRegistered(policy_.normalized(client.nickname))) {
            blocks_.remove(client.nickname);
        }
        const ChatMessage leave = leaveOf(client.nickname);
        broadcast(leave);
        publish(ClusterRecord::Kind::All, {}, leave);
        if (cluster_) {
            cluster_->release(onlineName(client));
        }
    }
}

void ChatService::receive(QWebSocket* socket, qint64 size, const QByteArray& body) {
    const auto it = clients_.find(socket);
    if (it == clients_.end() || it->closing) {
        return;
    }
    ClientSession& client = it.value();
    if (!client.takeTokens(size, clock_.nsecsElapsed())) {
        if (client.refuseOne() > options_.floodLimit) {
            refuse(socket, QStringLiteral("Çok fazla mesaj gönderdiniz; bağlantınız kesildi."));
        } else {
            sendTo(socket, systemError(QStringLiteral(
                               "Çok hızlı mesaj gönderiyorsunuz; mesajınız iletilmedi.")));
        }
        return;
    }
    client.accepted();
    auto read = bw::readChatMessage(body);
    if (!read) {
        sendTo(socket, systemError(QStringLiteral("Geçersiz mesaj: ") + read.error().message));
        return;
    }
    handle(socket, *read);
}

void ChatService::addToHistory(const ChatMessage& message) {
    history_.push_back(message);
    historyBytes_ += message.Message.size();
    while (!history_.empty() && (int(history_.size()) > options_.historyCount ||
                                 historyBytes_ > options_.historyBytes)) {
        historyBytes_ -= history_.front().Message.size();
        history_.pop_front();
    }
}

void ChatService::handle(QWebSocket* socket, const ChatMessage& m) {
    const ClientSession client = clients_.value(socket);
    if (client.nickname.isEmpty()) {
        if (client.loggingIn || client.claiming) {
            return;
        }
        if (m.Type != "login") {
            sendTo(socket, systemError(QStringLiteral("Önce giriş yapmalısınız.")));
            return;
        }
        login(socket, m);
        return;
    }

    const auto tooLong = [&](const ChatMessage& message) {
        if (message.Message.size() > options_.maxTextBytes) {
            sendTo(socket, systemError(QStringLiteral("Mesaj çok uzun (en fazla %1 bayt); "
                                                      "gönderilmedi.")
                                           .arg(options_.maxTextBytes)));
            return true;
        }
        if (message.ImageData.size() > options_.maxImageBytes) {
            sendTo(socket, systemError(QStringLiteral("Resim çok büyük (en fazla %1 bayt); "
                                                      "gönderilmedi.")
                                           .arg(options_.maxImageBytes)));
            return true;
        }
        return false;
    };

    if (m.Type == "chat") {
        if (m.Message.trimmed().isEmpty() || tooLong(m)) {
            return;
        }
        ChatMessage out;
        out.Type = "chat";
        out.Nickname = client.nickname;
        out.Message = m.Message;
        out.Timestamp = now();
        broadcast(out);
        publish(ClusterRecord::Kind::All, {}, out);
        out.Type = "history";
        addToHistory(out);
        if (cluster_ && cluster_->isUp() && options_.historyCount > 0) {
            // The shared history, for nodes that start later.
            cluster_->appendHistory(out, options_.historyCount);
        }
    } else if (m.Type == "image") {
        if (m.ImageData.isEmpty() || tooLong(m)) {
            return;
        }
        ChatMessage out;
        out.Type = "image";
        out.Nickname = client.nickname;
        out.ImageData = m.ImageData;
        out.ImageFormat = m.ImageFormat.left(16);
        out.Timestamp = now();
        broadcast(out);
        publish(ClusterRecord::Kind::All, {}, out);
    } else if (m.Type == "private_message") {
        if ((m.Message.isEmpty() && m.ImageData.isEmpty()) || tooLong(m)) {
            return;
        }
        // The message as the server stamps it, from the logged-in sender.
        ChatMessage out;
        out.Type = "private_message";
        out.Nickname = client.nickname;
        out.Target = m.Target;
        out.Message = m.Message;
        out.ImageData = m.ImageData;
        out.ImageFormat = m.ImageFormat.left(16);
        out.Timestamp = now();
        QWebSocket* target = byName_.value(m.Target);
        if (!target && remote_.contains(m.Target)) {
            // The recipient's node checks its blocks, delivers and sends
            // the sender's copy back.
            publish(ClusterRecord::Kind::Pm, m.Target, out);
            return;
        }
        if (!target) {
            const QString name = m.Target.size() > options_.maxNicknameBytes
                                     ? QString()
                                     : QString::fromUtf8(m.Target);
            sendTo(socket, systemError(QStringLiteral("'%1' çevrimiçi değil.").arg(name)));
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
        const QByteArray frame = ClientSession::frameOf(out);
        sendFrame(target, frame);
        if (target != socket) {
            sendFrame(socket, frame);
        }
    } else if (m.Type == "block") {
        if (m.Target.isEmpty() || m.Target == client.nickname) {
            return;
        }
        if (m.Target.size() > options_.maxNicknameBytes) {
            sendTo(socket, systemError(QStringLiteral("Engellenecek nickname çok uzun.")));
            return;
        }
        QSet<QByteArray>& blocked = blocks_[client.nickname];
        if (!blocked.contains(m.Target) && blocked.size() >= options_.maxBlocks) {
            sendTo(socket, systemError(QStringLiteral("Engel listeniz dolu (en fazla %1 kişi).")
                                           .arg(options_.maxBlocks)));
            return;
        }
        blocked.insert(m.Target);
    } else if (m.Type == "unblock") {
        const auto it = blocks_.find(client.nickname);
        if (it != blocks_.end()) {
            it->remove(m.Target);
            if (it->isEmpty()) {
                blocks_.erase(it);
            }
        }
    } else if (m.Type == "login") {
        sendTo(socket, systemError(QStringLiteral("Zaten giriş yaptınız.")));
    }
    // Other types are ignored.
}

QString ChatService::conflict(const QByteArray& nickname) const {
    if (byName_.contains(nickname)) {
        return QStringLiteral("Bu nickname zaten kullanımda.");
    }
    if (remote_.contains(nickname)) {
        return QStringLiteral("Bu nickname zaten kullanımda.");
    }
    if (byKey_.contains(policy_.lookalikeKey(nickname)) ||
        remoteKeys_.contains(policy_.lookalikeKey(nickname))) {
        return QStringLiteral("Bu nickname çevrimiçi bir kullanıcınınkine çok benziyor.");
    }
    return {};
}

void ChatService::login(QWebSocket* socket, const ChatMessage& message) {
    ClientSession& client = clients_[socket];
    client.loginTimer->stop();
    const QByteArray nickname = trimmed(message.Nickname);
    QString why = policy_.check(nickname);
    if (why.isEmpty()) {
        why = conflict(nickname);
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
    why = registered ? auth_.lockReason(name, client.address) : QString();
    if (!why.isEmpty()) {
        refuse(socket, why);
        return;
    }
    // After wrong passwords the next try for this name or from this
    // address waits a little longer each time.
    client.loggingIn = true;
    auth_.beginCheck();
    QPointer<QWebSocket> guard(socket);
    const QByteArray password = message.Password;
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
    auth_.check(clients_.value(socket).gone, user, password,
                [this, guard, nickname, user](bool ok) {
                    passwordChecked(guard.data(), nickname, user, ok);
                });
}

void ChatService::passwordChecked(QWebSocket* socket, const QByteArray& nickname,
                                  const std::optional<ChatUser>& user, bool ok) {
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
    const QString why = conflict(nickname);
    if (!why.isEmpty()) {
        refuse(socket, why);
        return;
    }
    claim(socket, nickname, user && user->verified);
}

void ChatService::finishLogin(QWebSocket* socket, const QByteArray& nickname, bool verified) {
    ClientSession& client = clients_[socket];
    client.nickname = nickname;
    client.key = policy_.lookalikeKey(nickname);
    client.verified = verified;
    client.loginTimer->stop();
    online_.append(socket);
    byName_.insert(nickname, socket);
    byKey_.insert(client.key, socket);

    ChatMessage list;
    list.Type = "user_list";
    list.Timestamp = now();
    for (QWebSocket* other : online_) {
        const ClientSession& entry = clients_[other];
        list.UserList.append(bw::UserInfo{entry.nickname, entry.verified});
    }
    for (auto it = remote_.cbegin(); it != remote_.cend(); ++it) {
        list.UserList.append(bw::UserInfo{it.key(), it->verified});
    }
    sendTo(socket, list);
    for (const ChatMessage& old : history_) {
        sendTo(socket, old);
    }
    const ChatMessage join = joinOf(nickname, verified);
    broadcast(join, socket);
    publish(ClusterRecord::Kind::All, {}, join);
}

// ---- Several nodes through Redis (ClusterLink) ----

void ChatService::useRedis(RedisLink* link, const QByteArray& prefix, std::function<void()> ready) {
    cluster_ = new ClusterLink(link, prefix, this);
    ready_ = std::move(ready);
    connect(cluster_, &ClusterLink::received, this, &ChatService::fromCluster);
    // A node is alive by its heartbeat also while records ahead of it in
    // the channel wait for their pictures to be fetched.
    connect(cluster_, &ClusterLink::heard, this, [this](const QByteArray& node) {
        if (nodeSeen_.contains(node)) {
            nodeSeen_.insert(node, nowMs());
        }
    });
    connect(cluster_, &ClusterLink::up, this, &ChatService::redisUp);
    connect(cluster_, &ClusterLink::down, this, &ChatService::redisDown);
    connect(cluster_, &ClusterLink::resubscribed, this, &ChatService::redisResubscribed);
    heartbeat_ = new QTimer(this);
    connect(heartbeat_, &QTimer::timeout, this, &ChatService::heartbeat);
    heartbeat_->start(kHeartbeatMs);
    cluster_->start();
}

OnlineName ChatService::onlineName(const ClientSession& client) const {
    return OnlineName{cluster_->node(), client.key, client.nickname, client.verified};
}

void ChatService::claim(QWebSocket* socket, const QByteArray& nickname, bool verified) {
    if (!cluster_ || !cluster_->isUp()) {
        finishLogin(socket, nickname, verified);
        return;
    }
    ClientSession& client = clients_[socket];
    client.claiming = true;
    const OnlineName name{cluster_->node(), policy_.lookalikeKey(nickname), nickname, verified};
    QPointer<QWebSocket> guard(socket);
    cluster_->claim(name, [this, guard, name](ClusterLink::Claim result) {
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
        const QString why = result == ClusterLink::Claim::Taken
                                ? QStringLiteral("Bu nickname zaten kullanımda.")
                                : conflict(name.nickname);
        if (!why.isEmpty()) {
            release();
            refuse(guard.data(), why);
            return;
        }
        finishLogin(guard.data(), name.nickname, name.verified);
    });
}

void ChatService::publish(ClusterRecord::Kind kind, const QByteArray& target,
                          const ChatMessage& m) {
    if (cluster_) {
        cluster_->publish(kind, target, m);
    }
}

void ChatService::fromCluster(const ClusterRecord& record) {
    nodeSeen_.insert(record.node, nowMs());
    if (!record.message) {
        return;
    }
    const ChatMessage& m = *record.message;
    const QByteArray& target = record.target;
    switch (record.kind) {
    case ClusterRecord::Kind::All:
        deliver(m, record.node);
        break;
    case ClusterRecord::Kind::To:
        sendToNamed(target, m);
        break;
    case ClusterRecord::Kind::Pm:
        if (QWebSocket* recipient = byName_.value(target); !recipient) {
            publish(ClusterRecord::Kind::To, m.Nickname,
                    systemError(
                        QStringLiteral("'%1' çevrimiçi değil.").arg(QString::fromUtf8(target))));
        } else if (blocks_.value(target).contains(m.Nickname)) {
            ChatMessage blocked;
            blocked.Type = "blocked_by";
            blocked.Nickname = target;
            blocked.Timestamp = now();
            publish(ClusterRecord::Kind::To, m.Nickname, blocked);
        } else {
            sendTo(recipient, m);
            publish(ClusterRecord::Kind::To, m.Nickname, m);
        }
        break;
    case ClusterRecord::Kind::Alive:
    case ClusterRecord::Kind::Other:
        break;
    }
}

void ChatService::deliver(const ChatMessage& message, const QByteArray& node) {
    if (message.Type == "join") {
        if (byName_.contains(message.Nickname)) {
            return; // taken here meanwhile: the name stays with this node's client
        }
        if (remote_.value(message.Nickname).node == node) {
            return; // known already (a node back after Redis was lost says it again)
        }
        addRemote(message.Nickname, node, message.IsVerified);
    } else if (message.Type == "leave") {
        if (remote_.value(message.Nickname).node != node) {
            return;
        }
        removeRemote(message.Nickname);
    } else if (message.Type != "chat" && message.Type != "image") {
        return;
    }
    broadcast(message);
    if (message.Type == "chat") {
        ChatMessage kept = message;
        kept.Type = "history";
        addToHistory(kept);
    }
}

void ChatService::sendToNamed(const QByteArray& nickname, const ChatMessage& message) {
    if (QWebSocket* socket = byName_.value(nickname)) {
        sendTo(socket, message);
    }
}

void ChatService::addRemote(const QByteArray& nickname, const QByteArray& node, bool verified) {
    RemoteUser user{node, policy_.lookalikeKey(nickname), verified};
    remoteKeys_.insert(user.key, nickname);
    remote_.insert(nickname, user);
    nodeSeen_.insert(node, nowMs());
}

void ChatService::removeRemote(const QByteArray& nickname) {
    const auto it = remote_.find(nickname);
    if (it == remote_.end()) {
        return;
    }
    if (remoteKeys_.value(it->key) == nickname) {
        remoteKeys_.remove(it->key);
    }
    remote_.erase(it);
}

void ChatService::heartbeat() {
    // Nodes gone silent: their users leave.
    const qint64 at = nowMs();
    QList<QByteArray> gone;
    for (auto it = remote_.cbegin(); it != remote_.cend(); ++it) {
        if (at - nodeSeen_.value(it->node) > kNodeSilenceMs) {
            gone.append(it.key());
        }
    }
    for (const QByteArray& nickname : gone) {
        nodeSeen_.remove(remote_.value(nickname).node);
        removeRemote(nickname);
        broadcast(leaveOf(nickname));
    }
    if (!cluster_->isUp()) {
        return;
    }
    cluster_->publishAlive();
    for (QWebSocket* socket : std::as_const(online_)) {
        cluster_->refresh(onlineName(clients_[socket]));
    }
}

void ChatService::becomeReady() {
    if (ready_) {
        const auto ready = std::move(ready_);
        ready_ = nullptr;
        ready();
    }
}

void ChatService::redisUp() {
    // This node's users are online again, and it learns who is elsewhere.
    for (QWebSocket* socket : std::as_const(online_)) {
        const ClientSession& client = clients_[socket];
        cluster_->refresh(onlineName(client));
        // For the nodes that were back before this one.
        publish(ClusterRecord::Kind::All, {}, joinOf(client.nickname, client.verified));
    }
    syncRemoteUsers([this] {
        if (!ready_ || !history_.empty() || options_.historyCount <= 0) {
            becomeReady();
            return;
        }
        // A node that starts takes the history from Redis.
        cluster_->readHistory([this](const QList<ChatMessage>& history) {
            for (const ChatMessage& m : history) {
                if (m.Type == "history") {
                    addToHistory(m);
                }
            }
            becomeReady();
        });
    });
}

// Redis dropped this node's subscription and it has subscribed again: what
// went through the channel meanwhile is lost, so the online users are taken
// from Redis again; those who came or went meanwhile join or leave, the
// others stay as they were.
void ChatService::redisResubscribed() {
    const qint64 at = nowMs();
    for (auto it = nodeSeen_.begin(); it != nodeSeen_.end(); ++it) {
        it.value() = at; // their heartbeats were lost, not they
    }
    syncRemoteUsers([] {});
}

// Takes the users online on other nodes from Redis: the unknown ones join,
// those known before that are no longer there leave.
void ChatService::syncRemoteUsers(const std::function<void()>& done) {
    const QList<QByteArray> before = remote_.keys();
    cluster_->readOnline([this, done, before](const std::optional<QList<OnlineName>>& online) {
        if (online) {
            updateRemoteUsers(*online, before);
        }
        done();
    });
}

// online: every name held in Redis; before: the users of other nodes known
// when it was asked for.
void ChatService::updateRemoteUsers(const QList<OnlineName>& online,
                                    const QList<QByteArray>& before) {
    QSet<QByteArray> present;
    for (const OnlineName& name : online) {
        if (name.node == cluster_->node()) {
            continue;
        }
        present.insert(name.nickname);
        if (remote_.contains(name.nickname) || byName_.contains(name.nickname)) {
            continue;
        }
        addRemote(name.nickname, name.node, name.verified);
        broadcast(joinOf(name.nickname, name.verified));
    }
    for (const QByteArray& nickname : before) {
        if (remote_.contains(nickname) && !present.contains(nickname)) {
            removeRemote(nickname);
            broadcast(leaveOf(nickname));
        }
    }
}

void ChatService::redisDown() {
    broadcast(
        systemError(QStringLiteral("Diğer sohbet sunucularıyla bağlantı kesildi; mesajlarınız "
                                   "şimdilik yalnızca bu sunucudaki kullanıcılara ulaşıyor.")));
    const QList<QByteArray> names = remote_.keys();
    for (const QByteArray& nickname : names) {
        broadcast(leaveOf(nickname));
    }
    remote_.clear();
    remoteKeys_.clear();
    nodeSeen_.clear();
}
