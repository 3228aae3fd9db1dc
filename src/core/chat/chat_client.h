#pragma once

#include "base/error.h"
#include "core/chat/chat_message.h"
#include "core/chat/online_users.h"
#include "core/worker_thread.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QUrl;
class QWebSocket;

namespace bw {

// The largest chat message the client takes in. The chat server accepts
// pictures of up to 64 MiB of JSON; a message above this is no chat message
// but a server trying to fill our memory, and ends the connection as if it
// had been lost.
inline constexpr qint64 kMaxIncomingChatMessage = qint64(96) * 1024 * 1024;

// The proxy for a plain-HTTP connection to host, from http_proxy (or
// HTTP_PROXY) and the exempt hosts of no_proxy (or NO_PROXY).
QNetworkProxy chatProxyFor(const QString& host);

// The chat session of the application: the one WebSocket connection to the
// chat server, the own nickname, the online list and the block list. Lives on
// the GUI thread, where its state changes and its signals are emitted, in the
// order the messages arrived; windows listen to them. The socket itself runs
// on a network thread the client owns: turning a 14 MB picture message into
// frames, or a received one back into a record, takes the GUI thread
// hundreds of milliseconds otherwise.
class ChatClient : public QObject {
    Q_OBJECT

  public:
    enum class State {
        None,      // no connection
        Dialling,  // TCP connection and handshake under way
        LoggingIn, // "login" sent, waiting for the first answer
        Connected, // logged in; every message goes through the receive loop
    };

    explicit ChatClient(QObject* parent = nullptr);
    ~ChatClient() override;

    // Host of the chat server, with a port when one is given; read from
    // report.ini once at start-up.
    void setChatServerHost(const QString& host);
    QString chatServerHost() const { return chatServerHost_; }
    void setDialTimeout(std::chrono::milliseconds timeout) { dialTimeout_ = timeout; }
    // kMaxIncomingChatMessage unless changed (tests use a small one).
    void setMaxIncomingMessageSize(qint64 bytes) { maxIncoming_ = bytes; }
    // Prepares the picture of a received message (its image_data) off the
    // GUI thread, for the window that shows it; the result travels with the
    // message's signal. Set before logging in.
    using PicturePreparer = std::function<QVariant(const QByteArray& imageData)>;
    void setPicturePreparer(PicturePreparer preparer) { preparer_ = std::move(preparer); }

    State state() const { return state_; }
    // Logged in: sends reach the room and received messages are handled.
    bool isConnected() const { return state_ == State::Connected; }
    // The open connection: set from a successful dial until the connection
    // ends; null otherwise. Every sender checks it. Its content belongs to
    // the network thread: compare it, nothing else; the socket itself never
    // leaves the client.
    struct Connection;
    const Connection* chatConn() const;
    // The own nickname as sent in "login"; cleared only by a failed login.
    QByteArray userNickname() const { return userNickname_; }
    // The online list of the latest login, with each user's verified flag,
    // as a model that views show. A new login replaces it once it succeeds;
    // after the end of a connection it keeps its last content.
    OnlineUsers& onlineUsers() { return onlineUsers_; }
    const QHash<QByteArray, bool>& userStatus() const { return onlineUsers_.status(); }
    QList<QByteArray> userListData() const { return onlineUsers_.nicknames(); }

    // The block list: lives as long as the client, never saved, never
    // cleared by a new login.
    const QHash<QByteArray, bool>& blockedUsers() const { return blockedUsers_; }
    bool isUserBlocked(const QByteArray& nickname) const;
    // The block list as applied to received messages: to others only, never
    // to the own nickname.
    bool dropsMessagesFrom(const QByteArray& nickname) const;
    // Changes the block list and, when connected, tells the server with
    // "block" or "unblock" (the outcome of the write is not looked at).
    void blockUser(const QByteArray& nickname);
    void unblockUser(const QByteArray& nickname);

    // The login: dials, sends "login" and takes the first answer; reports
    // through loggedIn or loginFailed. False (nothing started) while another
    // login is under way or a connection is open.
    bool startChatConnection(const QByteArray& nick, const QByteArray& password);
    // Closes chatConn if it is set and clears it; a login under way is
    // abandoned without a word.
    void closeChatConnection();

    // Writes one message on chatConn, whose outcome nobody waits for (login,
    // block, unblock). Empty when chatConn is not set (nothing written),
    // otherwise success: the whole message is handed to the socket at once,
    // so messages never interleave.
    std::optional<Result<void>> send(const ChatMessage& message);

    // What became of a message given to a send operation: written to the
    // socket whole, or the error that kept it from being written (the
    // connection closed first).
    using SendDone = std::function<void(const Result<void>& written)>;
    // A "chat" with text, or a "private_message" with text to target, from
    // the own nickname. done runs once on this thread when the socket has
    // written the whole message or the connection ended before that; never
    // once context is gone. False when chatConn is not set: nothing is sent
    // and done never runs.
    bool sendPublicText(const QString& text, QObject* context, SendDone done);
    bool sendPrivateText(const QByteArray& target, const QString& text, QObject* context,
                         SendDone done);

    // Send a picture file to the public chat or to one peer. The file is
    // read and encoded on the client's worker; the finished message goes out
    // on the connection that was open when the call was made. Failures, a
    // connection that ends before the picture is written included, go to
    // the log. Nothing happens without a connection.
    void sendImageMessage(const QString& path);
    void sendImagePrivateMessage(const QString& path, const QByteArray& targetNickname);
    // Pictures being read or encoded right now.
    int imagesInProgress() const { return imagesInProgress_; }

  signals:
    // The login failed; text is what the error dialog says.
    void loginFailed(const QString& text);
    void loggedIn();
    // A "chat", "history" or "image" message for the public history;
    // picture: what the picture preparer made of its image_data, if anything.
    void publicMessage(const bw::ChatMessage& message, const QVariant& picture);
    // A private message; peer is the other party of the conversation.
    void privateMessage(const QByteArray& peer, const bw::ChatMessage& message,
                        const QVariant& picture);
    // A notice line for the public history.
    void systemMessage(const QString& text);
    // The connection of a successful login has ended.
    void disconnected();

    // A picture message encoded on the worker, handed back to the GUI
    // thread (queued). connection: the connection it was made for.
    void imageEncoded(quint64 connection, const QString& wire, bool isPrivate,
                      const QString& error);

  private:
    struct PendingSend {
        QPointer<QObject> context;
        SendDone done;
    };
    struct Received {
        Result<ChatMessage> message;
        ChatMessage::Kind kind; // decided once, where the message is read
        QVariant picture;
    };
    void onConnected(quint64 id);
    void onSocketEnded(quint64 id, const QString& reason);
    void onMessage(quint64 id, const Received& received);
    void handleLoginAnswer(const Result<ChatMessage>& answer, ChatMessage::Kind kind);
    void handleMessage(const ChatMessage& m, ChatMessage::Kind kind, const QVariant& picture);
    // On the network thread.
    void openSocket(QWebSocket* socket, const std::shared_ptr<Connection>& outbox, quint64 id,
                    const QUrl& url, const PicturePreparer& preparer);
    void settle(const std::shared_ptr<Connection>& outbox);
    void abandon(const std::shared_ptr<Connection>& outbox);
    void reportSend(quint64 sendId, const Result<void>& written);
    void receive(quint64 id, const QByteArray& body, const PicturePreparer& preparer);
    void failLogin(const QString& text);
    void endConnection();
    void dropSocket();
    void sendImage(const QString& path, const QByteArray& target, bool isPrivate);
    void sendEncodedImage(quint64 connection, const QString& wire, bool isPrivate,
                          const QString& error);
    // Hands wire to the network thread; done as for sendPublicText.
    Result<void> write(const QString& wire, QObject* context = nullptr, SendDone done = {});
    // Writes message when chatConn is set; done as for sendPublicText.
    bool sendRecord(const ChatMessage& message, QObject* context, SendDone done);
    void finishSend(quint64 sendId, const Result<void>& written);
    // Runs fn on the network thread, after everything handed over before.
    template <typename Fn> void onNetwork(Fn&& fn) {
        QMetaObject::invokeMethod(networkContext_, std::forward<Fn>(fn), Qt::QueuedConnection);
    }

    QString chatServerHost_;
    std::chrono::milliseconds dialTimeout_ = std::chrono::seconds(45);
    qint64 maxIncoming_ = kMaxIncomingChatMessage;

    PicturePreparer preparer_;

    State state_ = State::None;
    quint64 connectionId_ = 0; // counts connections
    quint64 activeId_ = 0;     // the connection in use; 0 is none
    WorkerThread network_{QStringLiteral("chat-network")};
    QObject* networkContext_ = nullptr;      // lives on network_
    QWebSocket* socket_ = nullptr;           // lives on network_; used only there
    std::shared_ptr<Connection> connection_; // the socket's; used only on network_
    quint64 sendIds_ = 0;                    // counts tracked sends
    QHash<quint64, PendingSend> pendingSends_;
    QTimer dialTimer_;
    QByteArray pendingNick_;
    QByteArray pendingPassword_;

    QByteArray userNickname_;
    OnlineUsers onlineUsers_;
    QHash<QByteArray, bool> blockedUsers_;

    QThreadPool imageWorker_;
    int imagesInProgress_ = 0;
};

} // namespace bw
