#pragma once

#include "core/chat/chat_message.h"
#include "core/chat/chat_state.h"

#include <QString>
#include <memory>
#include <optional>

namespace bw {

// What the login and the receive task report. Called from their background
// tasks; a window adapts these to widgets, the terminal client to lines.
class ChatEventSink {
  public:
    virtual ~ChatEventSink() = default;
    // A login failure, as an error dialog over the chat window.
    virtual void showError(const QString& text) = 0;
    // The login has dialled connection and made it chatConn.
    virtual void connectionOpened(const std::shared_ptr<ChatConnection>& connection) {
        (void)connection;
    }
    // The login succeeded: swap the enabled controls.
    virtual void loggedIn() = 0;
    virtual void addSystemMessage(const QString& text) = 0;
    // "chat", "history" and "image" for the public history (AdChatMessage).
    virtual void addPublicMessage(const ChatMessage& message) = 0;
    // The online-user list changed.
    virtual void refreshUserList() = 0;
    // Opens the private window for peer or brings it to the front.
    virtual void showPrivateChatWindow(const QByteArray& peer) { (void)peer; }
    // Adds message to the private window registered for peer; false when no
    // such window exists (yet).
    virtual bool deliverPrivateMessage(const QByteArray& peer, const ChatMessage& message) {
        (void)peer;
        (void)message;
        return false;
    }
    // The same, with the place of the message among the private messages
    // received (1, 2, ...): the delivery tasks of several messages race, and
    // a window uses it to keep their lines in the order received.
    virtual bool deliverPrivateMessageInOrder(const QByteArray& peer, const ChatMessage& message,
                                              quint64 order) {
        (void)order;
        return deliverPrivateMessage(peer, message);
    }
    // The receive task has ended.
    virtual void connectionEnded() {}
};

// The login: dials chatServerHost, sends "login", reads the first answer and,
// when accepted, starts the receive task. Blocks; run it in a task of its own.
void startChatConnection(const std::shared_ptr<ChatEventSink>& sink, const QByteArray& nick,
                         const QByteArray& password, const std::shared_ptr<OnlineUsers>& users);

// The receive task's body: reads and dispatches until the connection ends.
void readMessagesFromServer(const std::shared_ptr<ChatEventSink>& sink,
                            const std::shared_ptr<ChatConnection>& connection,
                            const std::shared_ptr<OnlineUsers>& users);

// The delivery task of one private message: looks for peer's window up to 10
// times, 100 ms apart, and adds the message to the first one found; after the
// tenth miss the message is dropped.
void runPrivateDelivery(ChatEventSink& sink, const QByteArray& peer, const ChatMessage& message,
                        quint64 order = 0);

// Closes chatConn if it is set and clears it. With a connection given, only
// when chatConn is that connection.
void closeChatConnection(const std::shared_ptr<ChatConnection>& only = {});

// Tells the server of a block ("block") or of its end ("unblock") of target,
// when chatConn is set. nickname stays empty; the outcome of the write is not
// looked at.
void announceBlock(const QByteArray& target, bool blocked);

// Writes one message on chatConn. Empty when chatConn is not set (nothing is
// written), otherwise the outcome of the write.
std::optional<Result<void>> sendOnChat(const ChatMessage& message);

} // namespace bw
