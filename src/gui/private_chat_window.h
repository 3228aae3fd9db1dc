#pragma once

#include "core/chat/chat_message.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>

class QApplication;
class QLineEdit;
class QScrollArea;
class QWidget;

namespace bw::gui {

// One open private window with one peer.
struct privateChatWindow {
    QPointer<QWidget> window;
    QPointer<QWidget> history;    // the conversation, one line per message, oldest on top
    QPointer<QScrollArea> scroll; // vertical scroll container around history
    QByteArray peer;

    // Appends the line of one message to the end of history and scrolls to
    // the bottom. Callable from any task: a picture is decoded in the calling
    // task, the widgets change on the GUI thread (a window closed meanwhile
    // gets nothing).
    // A message with an order (see runPrivateDelivery) goes before the lines
    // of messages received after it; order 0 appends.
    void addMessage(const ChatMessage& message, quint64 order = 0) const;
};

// The registry of open private windows: peer nickname (compared exactly,
// letter case counts) to its window. An entry lives from the window's
// creation until it closes. Safe from any task.
class PrivateChatWindows {
  public:
    using Record = std::shared_ptr<privateChatWindow>;

    Record find(const QByteArray& nickname) const;
    // The lookup and, when nothing is registered, the building (build) and
    // registration of a new window, as one step under the lock. Returns the
    // record and whether it was built now.
    std::pair<Record, bool> findOrAdd(const QByteArray& nickname,
                                      const std::function<Record()>& build);
    // Removes the entry of nickname when it is still record.
    void remove(const QByteArray& nickname, const privateChatWindow* record);
    qsizetype size() const;

  private:
    mutable std::mutex mutex_;
    QHash<QByteArray, Record> windows_;
};

// The one registry of the process.
PrivateChatWindows& privateChatWindows();

// Opens the private window for targetNickname or, when one is open, brings it
// to the front with its lines unchanged. From a background task the call is
// handed to the GUI thread.
void showPrivateChatWindow(QApplication& a, const QByteArray& targetNickname);

// One look of the delivery task: adds message to the window registered for
// peer; false when there is none.
bool deliverToPrivateWindow(const QByteArray& peer, const ChatMessage& message, quint64 order = 0);

// The send action of a private window: the entry's trimmed text as a
// "private_message" to targetNickname on the current connection.
void sendLogic(QLineEdit* entry, const QByteArray& targetNickname);

} // namespace bw::gui
