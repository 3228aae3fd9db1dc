/*
 * Keeps the shared chat room: local clients come in through enter and leave, and each message of a
 * logged-in client goes through handle to one handler. The handler rebuilds the message with the
 * session's nickname and the server's time, broadcasts it to local sockets and publishes it to the
 * cluster. Public chat lines are also kept in a history, bounded both by count and by total text
 * bytes, that each newcomer receives. When a ClusterLink is set, records from other nodes arrive
 * in fromCluster, remote users are kept in remote_ and remoteKeys_ beside the local byName_ and
 * byKey_, and a one-second heartbeat drops users of silent nodes and refreshes this node's names.
 * The session hash belongs to the caller; sends only go to sockets still found in it.
 */
#include "chat_room.h"

#include <QDateTime>
#include <QTimer>

namespace bw::server {

using bw::ChatMessage;

namespace {

// Wall-clock seconds for message timestamps; node liveness uses the monotonic nowMs instead.
qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

// A message about nickname, stamped with the server time.
ChatMessage stamped(const char* type, const QByteArray& nickname) {
    ChatMessage m;
    m.Type = type;
    m.Nickname = nickname;
    m.Timestamp = now();
    return m;
}

// Only join carries the verified flag; leave and blocked_by carry just the name.
ChatMessage joinOf(const QByteArray& nickname, bool verified) {
    ChatMessage join = stamped("join", nickname);
    join.IsVerified = verified;
    return join;
}

ChatMessage leaveOf(const QByteArray& nickname) {
    return stamped("leave", nickname);
}

ChatMessage blockedBy(const QByteArray& nickname) {
    return stamped("blocked_by", nickname);
}

// Answer to a private message whose target is not online; the name is put into the text as given.
ChatMessage offline(const QString& nickname) {
    return ChatRoom::systemError(QStringLiteral("'%1' çevrimiçi değil.").arg(nickname));
}

// A node refreshes its users in Redis every second; a node not heard of
// for as long as they hold there has gone with its users.
constexpr int kHeartbeatMs = 1000;
// Silence is measured against the same span as ClusterLink::kUserTtlMs, the time a node's users
// are held in Redis.
constexpr int kNodeSilenceMs = ClusterLink::kUserTtlMs;

} // namespace

ChatRoom::ChatRoom(const ChatOptions& options, const NicknamePolicy& policy, const ChatAuth& auth,
                   Sessions& sessions, QObject* parent)
    : QObject(parent), options_(options), policy_(policy), auth_(auth), sessions_(sessions) {
    // Starts the monotonic clock behind nowMs, which nodeSeen_ stamps and heartbeat compares
    // against.
    clock_.start();
}

// Has no nickname; it is static so ChatService can build refusals without going through the room.
ChatMessage ChatRoom::systemError(const QString& text) {
    ChatMessage message;
    message.Type = "system_error";
    message.Message = text.toUtf8();
    message.Timestamp = now();
    return message;
}

void ChatRoom::sendFrame(QWebSocket* socket, const QByteArray& frame) {
    // Only sockets still in the session hash are written to, so a frame for a client already
    // dropped is discarded without error.
    const auto it = sessions_.find(socket);
    if (it != sessions_.end()) {
        it->send(frame);
    }
}

void ChatRoom::sendTo(QWebSocket* socket, const ChatMessage& message) {
    sendFrame(socket, ClientSession::frameOf(message));
}

void ChatRoom::broadcast(const ChatMessage& message, QWebSocket* except) {
    // The frame is encoded once and reused for every recipient.
    const QByteArray frame = ClientSession::frameOf(message);
    // Loops over a copy of online_, so the loop does not depend on online_ staying unchanged
    // during the sends.
    const QList<QWebSocket*> recipients = online_;
    for (QWebSocket* socket : recipients) {
        if (socket != except) {
            sendFrame(socket, frame);
        }
    }
}

// Trims from the oldest end until both limits hold; only Message text counts toward historyBytes_,
// so images add nothing. Example: with historyBytes 100 and entries of 60 and 50 bytes, adding the
// second gives 110 and the 60-byte entry goes. With historyCount 0, or a single message over
// historyBytes, the new entry is popped at once and history stays empty.
void ChatRoom::addToHistory(const ChatMessage& message) {
    history_.push_back(message);
    historyBytes_ += message.Message.size();
    while (!history_.empty() && (int(history_.size()) > options_.historyCount ||
                                 historyBytes_ > options_.historyBytes)) {
        historyBytes_ -= history_.front().Message.size();
        history_.pop_front();
    }
}

// Checks exact names first, then the policy's look-alike key, each across local and remote users;
// an empty result means the name is free.
QString ChatRoom::conflict(const QByteArray& nickname) const {
    if (byName_.contains(nickname) || remote_.contains(nickname)) {
        return QStringLiteral("Bu nickname zaten kullanımda.");
    }
    const QByteArray key = policy_.lookalikeKey(nickname);
    if (byKey_.contains(key) || remoteKeys_.contains(key)) {
        return QStringLiteral("Bu nickname çevrimiçi bir kullanıcınınkine çok benziyor.");
    }
    return {};
}

void ChatRoom::enter(QWebSocket* socket) {
    // The session must already carry nickname, key and verified (ChatService::finishLogin sets
    // them) before it is indexed here.
    const ClientSession& client = sessions_[socket];
    online_.append(socket);
    byName_.insert(client.nickname, socket);
    byKey_.insert(client.key, socket);

    ChatMessage list;
    list.Type = "user_list";
    list.Timestamp = now();
    // The list holds local users in arrival order, the newcomer included, then remote users in
    // hash order.
    for (QWebSocket* other : std::as_const(online_)) {
        const ClientSession& entry = sessions_[other];
        list.UserList.append(bw::UserInfo{entry.nickname, entry.verified});
    }
    for (auto it = remote_.cbegin(); it != remote_.cend(); ++it) {
        list.UserList.append(bw::UserInfo{it.key(), it->verified});
    }
    sendTo(socket, list);
    // History follows the list, so the newcomer learns who is online before the backlog arrives.
    for (const ChatMessage& old : history_) {
        sendTo(socket, old);
    }
    const ChatMessage join = joinOf(client.nickname, client.verified);
    // The newcomer is left out of the local join broadcast; other nodes get the join through
    // publish.
    broadcast(join, socket);
    publish(ClusterRecord::Kind::All, {}, join);
}

void ChatRoom::leave(QWebSocket* socket, const ClientSession& client) {
    // A socket that never entered, such as a refused or still logging-in client, is not in
    // online_, so nothing happens for it; a second leave for the same socket is likewise harmless.
    if (!online_.removeOne(socket)) {
        return;
    }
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
        cluster_->release(onlineName(client)); // if this node still holds the name
    }
}

void ChatRoom::handle(QWebSocket* socket, const ChatMessage& m) {
    // Takes a copy of the session, so the handlers' client stays valid whatever happens to the
    // hash during their sends.
    const ClientSession client = sessions_.value(socket);
    if (m.Type == "chat") {
        onChat(socket, client, m);
    } else if (m.Type == "image") {
        onImage(socket, client, m);
    } else if (m.Type == "private_message") {
        onPrivate(socket, client, m);
    } else if (m.Type == "block") {
        onBlock(socket, client, m);
    } else if (m.Type == "unblock") {
        onUnblock(client, m);
    } else if (m.Type == "login") {
        // A logged-in client cannot log in again; the name cannot change on a live connection.
        sendTo(socket, systemError(QStringLiteral("Zaten giriş yaptınız.")));
    }
    // Other types are ignored.
}

// Reports to the sender and returns true on the first limit exceeded; text is checked before the
// image, so a message over both limits names only the text one.
bool ChatRoom::tooLong(QWebSocket* socket, const ChatMessage& m) {
    if (m.Message.size() > options_.maxTextBytes) {
        sendTo(socket, systemError(QStringLiteral("Mesaj çok uzun (en fazla %1 bayt); "
                                                  "gönderilmedi.")
                                       .arg(options_.maxTextBytes)));
        return true;
    }
    if (m.ImageData.size() > options_.maxImageBytes) {
        sendTo(socket, systemError(QStringLiteral("Resim çok büyük (en fazla %1 bayt); "
                                                  "gönderilmedi.")
                                       .arg(options_.maxImageBytes)));
        return true;
    }
    return false;
}

void ChatRoom::onChat(QWebSocket* socket, const ClientSession& client, const ChatMessage& m) {
    // Whitespace-only chat is dropped without a reply.
    if (m.Message.trimmed().isEmpty() || tooLong(socket, m)) {
        return;
    }
    // A fresh message, so only the session's nickname and the server's time go out, never a
    // nickname or timestamp the client supplied.
    ChatMessage out;
    out.Type = "chat";
    out.Nickname = client.nickname;
    out.Message = m.Message;
    out.Timestamp = now();
    broadcast(out);
    publish(ClusterRecord::Kind::All, {}, out);
    // The kept copy is retyped as history so clients can tell backlog from live chat; images never
    // enter the history.
    out.Type = "history";
    addToHistory(out);
    if (cluster_ && cluster_->isUp() && options_.historyCount > 0) {
        // The shared history, for nodes that start later.
        cluster_->appendHistory(out, options_.historyCount);
    }
}

void ChatRoom::onImage(QWebSocket* socket, const ClientSession& client, const ChatMessage& m) {
    if (m.ImageData.isEmpty() || tooLong(socket, m)) {
        return;
    }
    ChatMessage out;
    out.Type = "image";
    out.Nickname = client.nickname;
    out.ImageData = m.ImageData;
    // The format name is cut to 16 bytes; the image data itself is only size-checked.
    out.ImageFormat = m.ImageFormat.left(16);
    out.Timestamp = now();
    broadcast(out);
    publish(ClusterRecord::Kind::All, {}, out);
}

void ChatRoom::onPrivate(QWebSocket* socket, const ClientSession& client, const ChatMessage& m) {
    // Needs text or an image; either one alone may be empty.
    if ((m.Message.isEmpty() && m.ImageData.isEmpty()) || tooLong(socket, m)) {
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
    // A target online here is delivered locally even if also known remotely; only a name known
    // solely as remote goes to its node as a Pm record.
    if (!byName_.contains(m.Target) && remote_.contains(m.Target)) {
        // The recipient's node delivers it and sends the answer back.
        publish(ClusterRecord::Kind::Pm, m.Target, out);
        return;
    }
    switch (deliverPrivate(out, socket)) {
    case Private::Offline:
        // A target longer than the nickname limit is not echoed back, so the error then carries no
        // name.
        sendTo(socket,
               offline(m.Target.size() > options_.maxNicknameBytes ? QString()
                                                                   : QString::fromUtf8(m.Target)));
        break;
    case Private::Blocked:
        sendTo(socket, blockedBy(m.Target));
        break;
    case Private::Delivered:
        break;
    }
}

// Checks in order: no local socket for the target gives Offline, the target blocking the sender's
// nickname gives Blocked. A message to oneself is sent once, since sender equals recipient; a null
// sender gets no copy here.
ChatRoom::Private ChatRoom::deliverPrivate(const ChatMessage& out, QWebSocket* sender) {
    QWebSocket* recipient = byName_.value(out.Target);
    if (!recipient) {
        return Private::Offline;
    }
    // blocks_ maps blocker to blocked names; a target with no entry yields an empty set, so nobody
    // is blocked.
    if (blocks_.value(out.Target).contains(out.Nickname)) {
        return Private::Blocked;
    }
    const QByteArray frame = ClientSession::frameOf(out);
    sendFrame(recipient, frame);
    if (sender && sender != recipient) {
        sendFrame(sender, frame);
    }
    return Private::Delivered;
}

void ChatRoom::onBlock(QWebSocket* socket, const ClientSession& client, const ChatMessage& m) {
    // Empty targets and self-blocks are ignored without a reply; the target need not be online.
    if (m.Target.isEmpty() || m.Target == client.nickname) {
        return;
    }
    if (m.Target.size() > options_.maxNicknameBytes) {
        sendTo(socket, systemError(QStringLiteral("Engellenecek nickname çok uzun.")));
        return;
    }
    // operator[] creates the blocker's set on first use. Re-blocking an already blocked name
    // passes the limit check even when full: with maxBlocks 2 and {a, b}, blocking a again changes
    // nothing, blocking c is refused.
    QSet<QByteArray>& blocked = blocks_[client.nickname];
    if (!blocked.contains(m.Target) && blocked.size() >= options_.maxBlocks) {
        sendTo(
            socket,
            systemError(
                QStringLiteral("Engel listeniz dolu (en fazla %1 kişi).").arg(options_.maxBlocks)));
        return;
    }
    blocked.insert(m.Target);
}

// Erases the set once empty, so unblocking leaves no empty entries; unblocking a name not blocked
// changes nothing.
void ChatRoom::onUnblock(const ClientSession& client, const ChatMessage& m) {
    const auto it = blocks_.find(client.nickname);
    if (it != blocks_.end()) {
        it->remove(m.Target);
        if (it->isEmpty()) {
            blocks_.erase(it);
        }
    }
}

// ---- Several nodes through Redis ----

void ChatRoom::useCluster(ClusterLink* cluster) {
    // Must run before the link starts (ChatService::useRedis calls start afterwards) so every
    // signal is connected in time; waitingForReady_ makes clusterUp emit ready once.
    cluster_ = cluster;
    waitingForReady_ = true;
    connect(cluster_, &ClusterLink::received, this, &ChatRoom::fromCluster);
    // A node is alive by its heartbeat also while records ahead of it in
    // the channel wait for their pictures to be fetched.
    connect(cluster_, &ClusterLink::heard, this, [this](const QByteArray& node) {
        // Only a node already known is refreshed; heard never adds a node, which records and
        // addRemote do.
        if (nodeSeen_.contains(node)) {
            nodeSeen_.insert(node, nowMs());
        }
    });
    connect(cluster_, &ClusterLink::up, this, &ChatRoom::clusterUp);
    connect(cluster_, &ClusterLink::down, this, &ChatRoom::clusterDown);
    connect(cluster_, &ClusterLink::resubscribed, this, &ChatRoom::clusterResubscribed);
    // The timer starts at once, even before the link is up; heartbeat checks isUp before it
    // publishes.
    heartbeat_ = new QTimer(this);
    connect(heartbeat_, &QTimer::timeout, this, &ChatRoom::heartbeat);
    heartbeat_->start(kHeartbeatMs);
}

// Without a cluster publishing does nothing, so handlers call it unconditionally.
void ChatRoom::publish(ClusterRecord::Kind kind, const QByteArray& target, const ChatMessage& m) {
    if (cluster_) {
        cluster_->publish(kind, target, m);
    }
}

OnlineName ChatRoom::onlineName(const ClientSession& client) const {
    // Dereferences cluster_, so it is only called once a cluster is set.
    return OnlineName{cluster_->node(), client.key, client.nickname, client.verified};
}

void ChatRoom::fromCluster(const ClusterRecord& record) {
    // Any record, even one with no message, marks its node as heard now.
    nodeSeen_.insert(record.node, nowMs());
    if (!record.message) {
        return;
    }
    const ChatMessage& m = *record.message;
    switch (record.kind) {
    case ClusterRecord::Kind::All:
        deliver(m, record.node);
        break;
    case ClusterRecord::Kind::To:
        // A To record reaches only the named local client and is dropped if that client has gone.
        if (QWebSocket* socket = byName_.value(record.target)) {
            sendTo(socket, m);
        }
        break;
    case ClusterRecord::Kind::Pm:
        // The sender's node gets the answer its client would have had here.
        switch (deliverPrivate(m, nullptr)) {
        case Private::Offline:
            // Every answer is addressed by the sender's nickname, so the node serving that client
            // delivers it through its To branch.
            publish(ClusterRecord::Kind::To, m.Nickname, offline(QString::fromUtf8(m.Target)));
            break;
        case Private::Blocked:
            publish(ClusterRecord::Kind::To, m.Nickname, blockedBy(m.Target));
            break;
        case Private::Delivered:
            // On delivery the message itself goes back, so the remote sender sees its own copy as
            // a local sender would.
            publish(ClusterRecord::Kind::To, m.Nickname, m);
            break;
        }
        break;
    case ClusterRecord::Kind::Alive:
    case ClusterRecord::Kind::Other:
        break;
    }
}

// Only join, leave, chat and image reach local clients; joins and leaves first update remote_ and
// are dropped when they contradict what this node knows. Chat lines also enter the local history,
// so each node keeps its own copy.
void ChatRoom::deliver(const ChatMessage& message, const QByteArray& node) {
    if (message.Type == "join") {
        if (byName_.contains(message.Nickname)) {
            return; // taken here meanwhile: the name stays with this node's client
        }
        // A repeated join from the node that already holds the name is not broadcast again.
        if (remote_.value(message.Nickname).node == node) {
            return; // known already (a node back after Redis was lost says it again)
        }
        addRemote(message.Nickname, node, message.IsVerified);
    } else if (message.Type == "leave") {
        // A leave counts only from the node holding the name, so a stale leave from another node
        // cannot remove the current holder.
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

void ChatRoom::addRemote(const QByteArray& nickname, const QByteArray& node, bool verified) {
    // The key is stored with the user so removeRemote finds the same key; remoteKeys_ then points
    // to this nickname, replacing any earlier remote name with the same key.
    RemoteUser user{node, policy_.lookalikeKey(nickname), verified};
    remoteKeys_.insert(user.key, nickname);
    remote_.insert(nickname, user);
    nodeSeen_.insert(node, nowMs());
}

void ChatRoom::removeRemote(const QByteArray& nickname) {
    const auto it = remote_.find(nickname);
    if (it == remote_.end()) {
        return;
    }
    // The key entry goes only if it still points to this nickname, since a later remote name with
    // the same key may have taken it over.
    if (remoteKeys_.value(it->key) == nickname) {
        remoteKeys_.remove(it->key);
    }
    remote_.erase(it);
}

void ChatRoom::heartbeat() {
    // Nodes gone silent: their users leave.
    const qint64 at = nowMs();
    // Collects names first so remote_ is not changed while it is iterated. A node absent from
    // nodeSeen_ reads as 0, so its users go once the clock passes kNodeSilenceMs.
    QList<QByteArray> gone;
    for (auto it = remote_.cbegin(); it != remote_.cend(); ++it) {
        // Example, if the limit were 3000 ms: a node last heard at 5000 keeps its users at 8000
        // and loses them at 8001.
        if (at - nodeSeen_.value(it->node) > kNodeSilenceMs) {
            gone.append(it.key());
        }
    }
    for (const QByteArray& nickname : gone) {
        // The node's stamp goes with its first user; its other users are already in gone.
        nodeSeen_.remove(remote_.value(nickname).node);
        removeRemote(nickname);
        broadcast(leaveOf(nickname));
    }
    // With Redis down only the local sweep runs; no alive record or refresh is sent.
    if (!cluster_->isUp()) {
        return;
    }
    cluster_->publishAlive();
    for (QWebSocket* socket : std::as_const(online_)) {
        // Each local name is refreshed every beat so it stays within its TTL in Redis.
        cluster_->refresh(onlineName(sessions_[socket]));
    }
}

void ChatRoom::becomeReady() {
    // Emits ready at most once after useCluster.
    if (waitingForReady_) {
        waitingForReady_ = false;
        emit ready();
    }
}

void ChatRoom::clusterUp() {
    // This node's users are online again, and it learns who is elsewhere.
    for (QWebSocket* socket : std::as_const(online_)) {
        const ClientSession& client = sessions_[socket];
        cluster_->refresh(onlineName(client));
        // For the nodes that were back before this one.
        publish(ClusterRecord::Kind::All, {}, joinOf(client.nickname, client.verified));
    }
    // Ready waits for the remote list. History is read from Redis only while still waiting, with
    // an empty local history and historyCount above 0, and only entries typed history are kept.
    syncRemoteUsers([this] {
        if (!waitingForReady_ || !history_.empty() || options_.historyCount <= 0) {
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
void ChatRoom::clusterResubscribed() {
    const qint64 at = nowMs();
    for (auto it = nodeSeen_.begin(); it != nodeSeen_.end(); ++it) {
        it.value() = at; // their heartbeats were lost, not they
    }
    // No ready here; only clusterUp emits it.
    syncRemoteUsers([] {});
}

// Takes the users online on other nodes from Redis: the unknown ones join,
// those known before that are no longer there leave.
void ChatRoom::syncRemoteUsers(const std::function<void()>& done) {
    // A snapshot taken when the read is asked for, so a user who joined by record during the read
    // is not removed for missing from the older answer.
    const QList<QByteArray> before = remote_.keys();
    cluster_->readOnline([this, done, before](const std::optional<QList<OnlineName>>& online) {
        // A failed read leaves remote_ as it is, but done still runs, so ready is not held up.
        if (online) {
            updateRemoteUsers(*online, before);
        }
        done();
    });
}

// online: every name held in Redis; before: the users of other nodes known
// when it was asked for.
void ChatRoom::updateRemoteUsers(const QList<OnlineName>& online, const QList<QByteArray>& before) {
    QSet<QByteArray> present;
    for (const OnlineName& name : online) {
        // Names held by this node are skipped; its own users are in byName_.
        if (name.node == cluster_->node()) {
            continue;
        }
        present.insert(name.nickname);
        // A name held by a local client stays with it even if Redis lists it for another node; it
        // still counts as present.
        if (remote_.contains(name.nickname) || byName_.contains(name.nickname)) {
            continue;
        }
        addRemote(name.nickname, name.node, name.verified);
        broadcast(joinOf(name.nickname, name.verified));
    }
    for (const QByteArray& nickname : before) {
        // Only users known before the read and now missing from Redis leave.
        if (remote_.contains(nickname) && !present.contains(nickname)) {
            removeRemote(nickname);
            broadcast(leaveOf(nickname));
        }
    }
}

// Local clients see every remote user leave and all remote state, node stamps included, is wiped;
// clusterUp rebuilds it later through syncRemoteUsers.
void ChatRoom::clusterDown() {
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

} // namespace bw::server
