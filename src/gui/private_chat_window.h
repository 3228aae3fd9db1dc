#pragma once

#include "core/chat/chat_message.h"
#include "gui/chat_window_frame.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <chrono>
#include <deque>

class QLineEdit;
class QScrollArea;

namespace bw {
class ChatClient;
}

namespace bw::gui {

class PictureWorker;
class enterToSendEntry;

// One private conversation with one peer: its history (one line per
// message, oldest on top), an entry that sends on Return, a picture button,
// and drops of picture files anywhere on the window. Deleted when closed.
class privateChatWindow : public ChatWindowFrame {
    Q_OBJECT

  public:
    privateChatWindow(ChatClient& chat, QByteArray peer, PictureWorker& pictures);

    const QByteArray& peer() const { return peer_; }

    // Appends the line of one message to the end of the history and shows
    // the newest line.
    // picture: the chat client's prepared picture, if any.
    void addMessage(const ChatMessage& message, const QVariant& picture = {});
    // The send action of the button and of Return: the entry's trimmed text
    // as a "private_message" to the peer on the current connection.
    void sendLogic();

  private:
    void appendLine(QWidget* line);

    ChatClient& chat_;
    QByteArray peer_;
    PictureWorker& pictures_;
    QWidget* history_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    enterToSendEntry* entry_ = nullptr;
};

// The registry of open private windows: peer nickname (compared exactly,
// letter case counts) to its window, from the window's creation until it
// closes. Delivers every private message the chat client receives: opens or
// raises the peer's window and appends the line, in one step.
//
// Received messages open at most kIncomingWindowLimit windows in any
// kIncomingWindowPeriod. The messages of a peer beyond that wait, in order,
// until the player opens that peer's window (heldBack says who wrote).
class PrivateChatWindows : public QObject {
    Q_OBJECT

  public:
    static constexpr int kIncomingWindowLimit = 5;
    static constexpr std::chrono::milliseconds kIncomingWindowPeriod = std::chrono::minutes(1);

    PrivateChatWindows(ChatClient& chat, PictureWorker& pictures, QObject* parent = nullptr);
    ~PrivateChatWindows() override;

    // The open window for nickname, or null.
    privateChatWindow* find(const QByteArray& nickname) const;
    // Opens the window for targetNickname, with the messages that wait for
    // it, or, when one is open, brings it to the front with its lines
    // unchanged.
    privateChatWindow* showPrivateChatWindow(const QByteArray& targetNickname);
    qsizetype size() const { return windows_.size(); }
    // Closes (and deletes) every open window.
    void closeAll();
    // The bound on windows opened by received messages (tests use a small one).
    void setIncomingWindowLimit(int windows, std::chrono::milliseconds period);

  signals:
    // The first message of peer that waits because received messages have
    // opened as many windows as they may.
    void heldBack(const QByteArray& peer);

  private:
    struct Held {
        ChatMessage message;
        QVariant picture;
    };
    void deliver(const QByteArray& peer, const ChatMessage& message, const QVariant& picture);
    bool mayOpenIncoming();
    void forget(const QByteArray& nickname, const QObject* window);

    ChatClient& chat_;
    PictureWorker& pictures_;
    QHash<QByteArray, QPointer<privateChatWindow>> windows_;
    QHash<QByteArray, QList<Held>> held_; // per peer, in the order received
    int incomingLimit_ = kIncomingWindowLimit;
    std::chrono::milliseconds incomingPeriod_ = kIncomingWindowPeriod;
    QElapsedTimer clock_;
    std::deque<qint64> openedAt_; // when received messages opened windows, on clock_
};

} // namespace bw::gui
