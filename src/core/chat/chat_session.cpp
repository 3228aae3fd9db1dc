/*
 * Runs the chat login and the receive loop over a ChatConnection, reporting everything through a
 * ChatEventSink. startChatConnection blocks its caller through dialling, sending the login and
 * reading the first answer, then starts readMessagesFromServer on a detached thread that runs
 * until a read fails. The online list and the verified flags in chatState() are changed together
 * under userStatusMutex.
 */
#include "core/chat/chat_session.h"

#include "core/chat/chat_server_host.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace bw {

namespace {

QString text(const QByteArray& utf8) {
    return QString::fromUtf8(utf8);
}

// Replaces rather than merges: list and flags are emptied and refilled under one lock, and a
// nickname listed twice appears twice in the list but keeps a single flag, the last one.
void takeOverUserList(const ChatMessage& message, OnlineUsers& users) {
    ChatState& state = chatState();
    std::lock_guard lock(state.userStatusMutex);
    users.userListData.clear();
    state.userStatus = {};
    for (const UserInfo& entry : message.UserList) {
        users.userListData.append(entry.Nickname);
        state.userStatus.insert(entry.Nickname, entry.IsVerified);
    }
}

// Ends a failed login: the dialog, then the connection closed and the
// session cleared.
void abandonLogin(ChatEventSink& sink, const std::shared_ptr<ChatConnection>& connection,
                  const QString& message) {
    sink.showError(message);
    connection->close();
    chatState().clearSessionIf(connection);
}

void deliverPrivately(const std::shared_ptr<ChatEventSink>& sink, const ChatMessage& message,
                      const QByteArray& peer) {
    // Shared by every call, so order numbers start at 1 and rise by one per private message
    // received, across connections.
    static std::atomic<quint64> received = 0;
    const quint64 order = ++received;
    // Opening the window and delivering run on separate threads; each holds its own copy of sink,
    // which keeps it alive until both finish.
    std::thread([sink, peer] { sink->showPrivateChatWindow(peer); }).detach();
    std::thread([sink, peer, message, order] {
        runPrivateDelivery(*sink, peer, message, order);
    }).detach();
}

} // namespace

void runPrivateDelivery(ChatEventSink& sink, const QByteArray& peer, const ChatMessage& message,
                        quint64 order) {
    // Up to ten tries with 100 ms between them and no sleep after the last, so about 900 ms of
    // waiting at most before the message is dropped without a report.
    for (int look = 0; look < 10; ++look) {
        if (sink.deliverPrivateMessageInOrder(peer, message, order)) {
            return;
        }
        if (look < 9) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

void startChatConnection(const std::shared_ptr<ChatEventSink>& sink, const QByteArray& nick,
                         const QByteArray& password, const std::shared_ptr<OnlineUsers>& users) {
    ChatState& state = chatState();
    const QString host = chatServerHost();
    if (host.isEmpty()) {
        sink->showError(QStringLiteral("Sohbet sunucu adresi bulunamadı"));
        return;
    }
    if (!state.beginLogin()) {
        sink->showError(QStringLiteral("Sohbete bağlanılamadı: sohbet bağlantısı zaten açık"));
        return;
    }
    // Calls endLogin on every return from here on, the failure paths and the success path alike.
    struct LoginGuard {
        ~LoginGuard() { chatState().endLogin(); }
    } guard;

    auto dialled = ChatConnection::dial(host);
    if (!dialled) {
        sink->showError(QStringLiteral("Sohbete bağlanılamadı: ") + dialled.error().message);
        return;
    }
    const std::shared_ptr<ChatConnection> connection = *dialled;
    // The session is set, and the sink told of the connection, before the login is sent, so
    // closeChatConnection can already reach it while the answer is awaited.
    state.setSession(connection, nick);
    sink->connectionOpened(connection);

    ChatMessage login;
    login.Type = "login";
    login.Nickname = nick;
    login.Password = password;
    if (auto sent = connection->send(login); !sent) {
        abandonLogin(*sink, connection,
                     QStringLiteral("Giriş yapılamadı: ") + sent.error().message);
        return;
    }
    auto answer = connection->read();
    if (!answer) {
        abandonLogin(*sink, connection,
                     QStringLiteral("Sunucudan yanıt alınamadı: ") + answer.error().message);
        return;
    }
    // Only a system_error answer fails the login; any other type counts as success, and only a
    // user_list answer fills the online list.
    if (answer->Type == "system_error") {
        abandonLogin(*sink, connection,
                     QStringLiteral("Giriş Başarısız: ") + text(answer->Message));
        return;
    }
    sink->loggedIn();
    sink->addSystemMessage(QStringLiteral("Sohbete bağlandınız!"));
    if (answer->Type == "user_list") {
        takeOverUserList(*answer, *users);
        sink->refreshUserList();
    }
    std::thread(readMessagesFromServer, sink, connection, users).detach();
}

void readMessagesFromServer(const std::shared_ptr<ChatEventSink>& sink,
                            const std::shared_ptr<ChatConnection>& connection,
                            const std::shared_ptr<OnlineUsers>& users) {
    ChatState& state = chatState();
    for (;;) {
        auto received = connection->read();
        if (!received) {
            sink->addSystemMessage(QStringLiteral("Sunucu bağlantısı koptu."));
            break;
        }
        const ChatMessage& m = *received;
        // Messages from a blocked nickname are dropped whatever their type, except user_list,
        // which always updates the list.
        if (m.Type != "user_list" && state.isUserBlocked(m.Nickname)) {
            continue;
        }
        if (m.Type == "chat" || m.Type == "image" || m.Type == "history") {
            sink->addPublicMessage(m);
        } else if (m.Type == "join") {
            // A join of the own nickname still updates the list; only the notice is left out, and
            // a nickname already listed keeps its old flag.
            if (m.Nickname != state.userNickname()) {
                sink->addSystemMessage(QStringLiteral("%1 sohbete katıldı.").arg(text(m.Nickname)));
            }
            {
                std::lock_guard lock(state.userStatusMutex);
                if (!users->userListData.contains(m.Nickname)) {
                    users->userListData.append(m.Nickname);
                    state.userStatus.insert(m.Nickname, m.IsVerified);
                }
            }
            sink->refreshUserList();
        } else if (m.Type == "leave") {
            sink->addSystemMessage(QStringLiteral("%1 sohbetten ayrıldı.").arg(text(m.Nickname)));
            {
                std::lock_guard lock(state.userStatusMutex);
                users->userListData.removeAll(m.Nickname);
                state.userStatus.remove(m.Nickname);
            }
            sink->refreshUserList();
        } else if (m.Type == "user_list") {
            takeOverUserList(m, *users);
            sink->refreshUserList();
        } else if (m.Type == "blocked_by") {
            sink->addSystemMessage(
                QStringLiteral("'%1' tarafından engellendiğiniz için özel mesaj gönderilemedi.")
                    .arg(text(m.Nickname)));
        } else if (m.Type == "system_error") {
            sink->addSystemMessage(QStringLiteral("Sunucu: ") + text(m.Message));
        } else if (m.Type == "private_message") {
            // A private message from the own nickname belongs to the conversation with its target;
            // any other belongs to its sender.
            const QByteArray peer = m.Nickname == state.userNickname() ? m.Target : m.Nickname;
            deliverPrivately(sink, m, peer);
        }
    }
    // Reached on every way out of the loop, so the connection is always closed, the session
    // cleared for it and the sink told.
    connection->close();
    state.clearSessionIf(connection);
    sink->connectionEnded();
}

void closeChatConnection(const std::shared_ptr<ChatConnection>& only) {
    ChatState& state = chatState();
    const auto connection = state.chatConn();
    // With only null the current connection is closed; otherwise a connection that is no longer
    // current never closes the newer one.
    if (!connection || (only && connection != only)) {
        return;
    }
    connection->close();
    state.clearSessionIf(connection);
}

void announceBlock(const QByteArray& target, bool blocked) {
    ChatMessage message;
    message.Type = blocked ? "block" : "unblock";
    message.Target = target;
    (void)sendOnChat(message);
}

// nullopt means no connection was set and nothing was sent; announceBlock discards either outcome.
std::optional<Result<void>> sendOnChat(const ChatMessage& message) {
    const auto connection = chatState().chatConn();
    if (!connection) {
        return std::nullopt;
    }
    return connection->send(message);
}

} // namespace bw
