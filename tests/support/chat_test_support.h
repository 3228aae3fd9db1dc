#pragma once

#include "blocking_chat_connection.h"
#include "core/chat/chat_client.h"

#include <QStringList>

namespace bw::test {

// Records what a chat client reports, in order, as short texts:
// "loggedIn", "system: TEXT", "public: TYPE NICK MESSAGE", "refresh" (a change
// of the online list),
// "private: PEER MESSAGE", "disconnected"; login failures in errors.
class ChatEvents {
  public:
    explicit ChatEvents(ChatClient& client);
    int count(const QString& event) const { return int(events.count(event)); }

    QStringList events;
    QStringList errors;
    QList<ChatMessage> publicMessages;
};

} // namespace bw::test
