#include "core/chat/chat_client.h"

#include "base/log.h"
#include "core/chat/image_messages.h"
#include "core/chat/outside_text.h"

#include <QHostAddress>
#include <QUrl>
#include <QWebSocket>
#include <deque>
#include <utility>

namespace bw {

// The messages handed to one socket that it has not written whole yet; used
// on the network thread only. Every byte the socket takes is counted, so a
// message is written once the count passes the place where it ends.
struct ChatClient::Connection {
    qint64 written = 0; // bytes the socket has written since it was made
    std::deque<std::pair<qint64, quint64>> waiting; // where each message ends; its send id
};

namespace {

QString envValue(const char* lower, const char* upper) {
    QString value = qEnvironmentVariable(lower);
    if (value.isEmpty()) {
        value = qEnvironmentVariable(upper);
    }
    return value.trimmed();
}

// no_proxy: comma-separated host names, domain suffixes (".example.com" or
// "example.com" also covers its subdomains), optional ports, or "*".
bool exemptFromProxy(const QString& hostName, quint16 port) {
    const QString list = envValue("no_proxy", "NO_PROXY");
    const QString host = hostName.toLower();
    if (host == QLatin1String("localhost") || QHostAddress(host).isLoopback()) {
        return true; // loopback never goes through a proxy
    }
    for (QString entry : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        entry = entry.trimmed().toLower();
        if (entry.isEmpty()) {
            continue;
        }
        if (entry == QLatin1String("*")) {
            return true;
        }
        const int colon = entry.lastIndexOf(QLatin1Char(':'));
        if (colon > 0 && !entry.contains(QLatin1Char(']')) && entry.count(QLatin1Char(':')) == 1) {
            if (entry.mid(colon + 1).toUInt() != port) {
                continue;
            }
            entry = entry.left(colon);
        }
        if (entry.startsWith(QLatin1Char('.'))) {
            entry = entry.mid(1);
        }
        if (host == entry || host.endsWith(QLatin1Char('.') + entry)) {
            return true;
        }
    }
    return false;
}

// Outside text for a line of ours.
QString text(const QByteArray& utf8) {
    return isolatedText(QString::fromUtf8(utf8));
}

} // namespace

QNetworkProxy chatProxyFor(const QString& host) {
    const QString proxy = envValue("http_proxy", "HTTP_PROXY");
    const QUrl target(QStringLiteral("ws://") + host);
    if (proxy.isEmpty() || exemptFromProxy(target.host(), quint16(target.port(80)))) {
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    QUrl url(proxy.contains(QLatin1String("://")) ? proxy : QStringLiteral("http://") + proxy);
    if (!url.isValid() || url.host().isEmpty()) {
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    return QNetworkProxy(QNetworkProxy::HttpProxy, url.host(), quint16(url.port(80)),
                         url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded));
}

ChatClient::ChatClient(QObject* parent) : QObject(parent) {
    dialTimer_.setSingleShot(true);
    connect(&dialTimer_, &QTimer::timeout, this, [this] {
        failLogin(QStringLiteral("Sohbete bağlanılamadı: bağlantı zaman aşımına uğradı"));
    });
    // Pictures are encoded one after another, in the order chosen.
    imageWorker_.setMaxThreadCount(1);
    connect(this, &ChatClient::imageEncoded, this, &ChatClient::sendEncodedImage,
            Qt::QueuedConnection);
    networkContext_ = new QObject;
    networkContext_->moveToThread(network_.thread());
}

ChatClient::~ChatClient() {
    imageWorker_.waitForDone();
    dropSocket();
    // Whatever the network thread still holds goes before the thread ends.
    QMetaObject::invokeMethod(
        networkContext_, [context = networkContext_] { qDeleteAll(context->children()); },
        Qt::BlockingQueuedConnection);
    network_.stop();
    delete networkContext_; // with it any socket not yet deleted
}

void ChatClient::setChatServerHost(const QString& host) {
    chatServerHost_ = host;
}

const ChatClient::Connection* ChatClient::chatConn() const {
    return state_ == State::LoggingIn || state_ == State::Connected ? connection_.get() : nullptr;
}

bool ChatClient::isUserBlocked(const QByteArray& nickname) const {
    return blockedUsers_.contains(nickname);
}

bool ChatClient::dropsMessagesFrom(const QByteArray& nickname) const {
    return nickname != userNickname_ && isUserBlocked(nickname);
}

void ChatClient::blockUser(const QByteArray& nickname) {
    blockedUsers_.insert(nickname, true);
    (void)send(ChatMessage::block(nickname));
}

void ChatClient::unblockUser(const QByteArray& nickname) {
    blockedUsers_.remove(nickname);
    (void)send(ChatMessage::unblock(nickname));
}

bool ChatClient::startChatConnection(const QByteArray& nick, const QByteArray& password) {
    if (state_ != State::None) {
        return false;
    }
    if (chatServerHost_.isEmpty()) {
        emit loginFailed(QStringLiteral("Sohbet sunucu adresi bulunamadı"));
        return true;
    }
    pendingNick_ = nick;
    pendingPassword_ = password;

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    socket->setOutgoingFrameSize(4096);
    socket->setMaxAllowedIncomingFrameSize(quint64(maxIncoming_));
    socket->setMaxAllowedIncomingMessageSize(quint64(maxIncoming_));
    socket->setProxy(chatProxyFor(chatServerHost_));
    socket->moveToThread(network_.thread());
    socket_ = socket;
    connection_ = std::make_shared<Connection>();
    activeId_ = ++connectionId_;
    state_ = State::Dialling;
    dialTimer_.start(dialTimeout_);
    const QUrl url(QStringLiteral("ws://") + chatServerHost_ + QStringLiteral("/ws"));
    onNetwork([this, socket, outbox = connection_, id = activeId_, url, preparer = preparer_] {
        openSocket(socket, outbox, id, url, preparer);
    });
    return true;
}

// On the network thread: wires the socket's reports to the GUI thread, each
// tagged with its connection so that reports of a dropped one are ignored.
void ChatClient::openSocket(QWebSocket* socket, const std::shared_ptr<Connection>& outbox,
                            quint64 id, const QUrl& url, const PicturePreparer& preparer) {
    socket->setParent(networkContext_);
    auto post = [this](auto fn) { QMetaObject::invokeMethod(this, fn, Qt::QueuedConnection); };
    connect(socket, &QWebSocket::connected, socket,
            [post, this, id] { post([this, id] { onConnected(id); }); });
    // Messages not yet written when the socket ends are reported before the
    // end itself.
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket,
            [post, this, id, socket, outbox](QAbstractSocket::SocketError) {
                abandon(outbox);
                post([this, id, reason = socket->errorString()] { onSocketEnded(id, reason); });
            });
    connect(socket, &QWebSocket::disconnected, socket, [post, this, id, socket, outbox] {
        abandon(outbox);
        post([this, id, reason = socket->errorString()] { onSocketEnded(id, reason); });
    });
    connect(socket, &QWebSocket::bytesWritten, socket, [this, outbox](qint64 bytes) {
        outbox->written += bytes;
        settle(outbox);
    });
    connect(socket, &QWebSocket::textMessageReceived, socket,
            [this, id, preparer](const QString& body) { receive(id, body.toUtf8(), preparer); });
    connect(socket, &QWebSocket::binaryMessageReceived, socket,
            [this, id, preparer](const QByteArray& body) { receive(id, body, preparer); });
    socket->open(url);
}

// On the network thread: reports the waiting messages that the socket has
// written whole.
void ChatClient::settle(const std::shared_ptr<Connection>& outbox) {
    while (!outbox->waiting.empty() && outbox->waiting.front().first <= outbox->written) {
        reportSend(outbox->waiting.front().second, {});
        outbox->waiting.pop_front();
    }
}

// On the network thread, when the connection ends: every message still
// waiting is reported as not written.
void ChatClient::abandon(const std::shared_ptr<Connection>& outbox) {
    settle(outbox);
    for (const auto& waiting : outbox->waiting) {
        reportSend(waiting.second, fail(QStringLiteral("bağlantı kapandı")));
    }
    outbox->waiting.clear();
}

void ChatClient::reportSend(quint64 sendId, const Result<void>& written) {
    QMetaObject::invokeMethod(
        this, [this, sendId, written] { finishSend(sendId, written); }, Qt::QueuedConnection);
}

// On the network thread: the record (and its picture) made from one message.
void ChatClient::receive(quint64 id, const QByteArray& body, const PicturePreparer& preparer) {
    Received received{readChatMessage(body), ChatMessage::Kind::Unknown, {}};
    if (received.message) {
        received.kind = received.message->kind();
    }
    if (preparer && received.message && !received.message->ImageData.isEmpty() &&
        (received.kind == ChatMessage::Kind::Image ||
         received.kind == ChatMessage::Kind::PrivateMessage)) {
        received.picture = preparer(received.message->ImageData);
    }
    QMetaObject::invokeMethod(
        this, [this, id, received = std::move(received)] { onMessage(id, received); },
        Qt::QueuedConnection);
}

void ChatClient::onConnected(quint64 id) {
    if (id != activeId_ || state_ != State::Dialling) {
        return;
    }
    dialTimer_.stop();
    state_ = State::LoggingIn; // chatConn is set from here on
    userNickname_ = pendingNick_;
    ChatMessage login = ChatMessage::login(pendingNick_, pendingPassword_);
    pendingPassword_.fill('\0');
    pendingPassword_.clear();
    auto sent = send(login);
    login.Password.fill('\0');
    if (sent && !*sent) {
        failLogin(QStringLiteral("Giriş yapılamadı: ") + sent->error().message);
    }
}

void ChatClient::onSocketEnded(quint64 id, const QString& reason) {
    if (id != activeId_) {
        return;
    }
    switch (state_) {
    case State::None:
        return;
    case State::Dialling:
        failLogin(QStringLiteral("Sohbete bağlanılamadı: ") +
                  (reason.isEmpty() ? QStringLiteral("bağlantı kapandı") : reason));
        return;
    case State::LoggingIn:
        failLogin(QStringLiteral("Sunucudan yanıt alınamadı: ") +
                  (reason.isEmpty() ? QStringLiteral("bağlantı kapandı")
                                    : QStringLiteral("bağlantı kapandı: ") + reason));
        return;
    case State::Connected:
        emit systemMessage(QStringLiteral("Sunucu bağlantısı koptu."));
        endConnection();
        return;
    }
}

void ChatClient::failLogin(const QString& text) {
    dropSocket();
    state_ = State::None;
    userNickname_.clear();
    emit loginFailed(text);
}

// The end of a logged-in connection: chatConn cleared, the nickname and the
// online list kept.
void ChatClient::endConnection() {
    dropSocket();
    state_ = State::None;
    emit disconnected();
}

void ChatClient::dropSocket() {
    dialTimer_.stop();
    pendingPassword_.fill('\0');
    pendingPassword_.clear();
    activeId_ = 0;
    if (!socket_) {
        return;
    }
    QWebSocket* socket = socket_;
    socket_ = nullptr;
    onNetwork([this, socket, outbox = std::exchange(connection_, nullptr)] {
        // What the system takes at once still goes out (a text sent just
        // before the window closed); whatever it does not take is reported
        // as not written.
        socket->flush();
        abandon(outbox);
        socket->disconnect();
        socket->abort(); // the TCP connection at once, no close frame
        socket->deleteLater();
    });
}

void ChatClient::closeChatConnection() {
    switch (state_) {
    case State::None:
        return;
    case State::Dialling:
    case State::LoggingIn:
        // The window that asked for the login is going away.
        dropSocket();
        state_ = State::None;
        userNickname_.clear();
        return;
    case State::Connected:
        emit systemMessage(QStringLiteral("Sunucu bağlantısı koptu."));
        endConnection();
        return;
    }
}

void ChatClient::onMessage(quint64 id, const Received& received) {
    if (id != activeId_) {
        return;
    }
    if (state_ == State::LoggingIn) {
        handleLoginAnswer(received.message, received.kind);
        return;
    }
    if (!isConnected()) {
        return;
    }
    if (!received.message) {
        emit systemMessage(QStringLiteral("Sunucu bağlantısı koptu."));
        endConnection();
        return;
    }
    handleMessage(*received.message, received.kind, received.picture);
}

void ChatClient::handleLoginAnswer(const Result<ChatMessage>& answer, ChatMessage::Kind kind) {
    if (!answer) {
        failLogin(QStringLiteral("Sunucudan yanıt alınamadı: ") + answer.error().message);
        return;
    }
    if (kind == ChatMessage::Kind::SystemError) {
        failLogin(QStringLiteral("Giriş Başarısız: ") + text(answer->Message));
        return;
    }
    state_ = State::Connected;
    emit loggedIn();
    if (!isConnected()) {
        return; // closed by a listener
    }
    emit systemMessage(QStringLiteral("Sohbete bağlandınız!"));
    if (!isConnected()) {
        return;
    }
    // The list of an earlier connection goes only once this login is in.
    if (kind == ChatMessage::Kind::UserList) {
        onlineUsers_.replace(answer->UserList);
    } else if (onlineUsers_.rowCount() > 0) {
        onlineUsers_.replace({});
    }
}

void ChatClient::handleMessage(const ChatMessage& m, ChatMessage::Kind kind,
                               const QVariant& picture) {
    if (kind != ChatMessage::Kind::UserList && dropsMessagesFrom(m.Nickname)) {
        return;
    }
    switch (kind) {
    case ChatMessage::Kind::Chat:
    case ChatMessage::Kind::Image:
    case ChatMessage::Kind::History:
        emit publicMessage(m, picture);
        return;
    case ChatMessage::Kind::Join:
        if (m.Nickname != userNickname_) {
            emit systemMessage(QStringLiteral("%1 sohbete katıldı.").arg(text(m.Nickname)));
        }
        onlineUsers_.join(m.Nickname, m.IsVerified);
        return;
    case ChatMessage::Kind::Leave:
        emit systemMessage(QStringLiteral("%1 sohbetten ayrıldı.").arg(text(m.Nickname)));
        onlineUsers_.leave(m.Nickname);
        return;
    case ChatMessage::Kind::UserList:
        onlineUsers_.replace(m.UserList);
        return;
    case ChatMessage::Kind::BlockedBy:
        emit systemMessage(
            QStringLiteral("'%1' tarafından engellendiğiniz için özel mesaj gönderilemedi.")
                .arg(text(m.Nickname)));
        return;
    case ChatMessage::Kind::SystemError:
        emit systemMessage(QStringLiteral("Sunucu: ") + text(m.Message));
        return;
    case ChatMessage::Kind::PrivateMessage:
        emit privateMessage(m.Nickname == userNickname_ ? m.Target : m.Nickname, m, picture);
        return;
    case ChatMessage::Kind::Unknown:
    case ChatMessage::Kind::Login:
    case ChatMessage::Kind::Block:
    case ChatMessage::Kind::Unblock:
        return; // nothing a server sends to a client
    }
}

Result<void> ChatClient::write(const QString& wire, QObject* context, SendDone done) {
    if (!chatConn()) {
        return fail(QStringLiteral("bağlantı kapalı"));
    }
    quint64 sendId = 0;
    if (done) {
        sendId = ++sendIds_;
        pendingSends_.insert(sendId, {context, std::move(done)});
    }
    // The network thread hands the whole message to the socket at once, in
    // the order written here, so messages never interleave; the socket's
    // count of bytes written then tells when it is out. A socket that has
    // ended meanwhile writes nothing; its end is reported as the lost
    // connection.
    onNetwork([this, socket = socket_, outbox = connection_, wire, sendId] {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            if (sendId != 0) {
                reportSend(sendId, fail(QStringLiteral("bağlantı kapandı")));
            }
            return;
        }
        socket->sendTextMessage(wire);
        if (sendId != 0) {
            outbox->waiting.push_back({outbox->written + socket->bytesToWrite(), sendId});
            settle(outbox);
        }
    });
    return {};
}

void ChatClient::finishSend(quint64 sendId, const Result<void>& written) {
    const PendingSend pending = pendingSends_.take(sendId);
    if (pending.context && pending.done) {
        pending.done(written);
    }
}

bool ChatClient::sendRecord(const ChatMessage& message, QObject* context, SendDone done) {
    if (!chatConn()) {
        return false;
    }
    (void)write(QString::fromUtf8(writeChatMessage(message)), context, std::move(done));
    return true;
}

bool ChatClient::sendPublicText(const QString& text, QObject* context, SendDone done) {
    return sendRecord(ChatMessage::publicText(userNickname_, text.toUtf8()), context,
                      std::move(done));
}

bool ChatClient::sendPrivateText(const QByteArray& target, const QString& text, QObject* context,
                                 SendDone done) {
    return sendRecord(ChatMessage::privateText(userNickname_, target, text.toUtf8()), context,
                      std::move(done));
}

std::optional<Result<void>> ChatClient::send(const ChatMessage& message) {
    if (!chatConn()) {
        return std::nullopt;
    }
    return write(QString::fromUtf8(writeChatMessage(message)));
}

void ChatClient::sendImageMessage(const QString& path) {
    sendImage(path, {}, false);
}

void ChatClient::sendImagePrivateMessage(const QString& path, const QByteArray& targetNickname) {
    sendImage(path, targetNickname, true);
}

void ChatClient::sendImage(const QString& path, const QByteArray& target, bool isPrivate) {
    if (!chatConn()) {
        return;
    }
    ++imagesInProgress_;
    const quint64 connection = activeId_;
    const QByteArray nickname = userNickname_;
    imageWorker_.start([this, connection, path, nickname, target, isPrivate] {
        EncodedImage encoded = encodeImageMessage(path, nickname, target, isPrivate);
        emit imageEncoded(connection, encoded.wire, isPrivate, encoded.error);
    });
}

void ChatClient::sendEncodedImage(quint64 connection, const QString& wire, bool isPrivate,
                                  const QString& error) {
    --imagesInProgress_;
    if (!error.isEmpty()) {
        logLine(error);
        return;
    }
    auto logFailure = [isPrivate](const Result<void>& sent) {
        if (!sent) {
            logLine((isPrivate ? QStringLiteral("Özel resim gönderilemedi: ")
                               : QStringLiteral("Resim gönderilemedi: ")) +
                    sent.error().message);
        }
    };
    // The picture belongs to the connection it was chosen on; a newer one
    // does not send it.
    logFailure(connection == activeId_ && chatConn()
                   ? write(wire, this, logFailure)
                   : Result<void>(fail(QStringLiteral("bağlantı kapalı"))));
}

} // namespace bw
