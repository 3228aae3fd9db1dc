#pragma once

#include "base/error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace bw {

// One entry of the online list.
struct UserInfo {
    QByteArray Nickname; // UTF-8, compared byte for byte
    bool IsVerified = false;

    friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

// The chat's one wire record. Texts are kept as the UTF-8 bytes the wire
// carries; the field order is the key order on the wire.
struct ChatMessage {
    QByteArray Type;
    QByteArray Nickname;
    QByteArray Password;
    QByteArray Message;
    QByteArray ImageData;
    QByteArray ImageFormat;
    qint64 Timestamp = 0;
    QList<UserInfo> UserList;
    QByteArray Target;
    bool IsVerified = false;

    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// The message as it goes on the wire: one compact JSON object, keys in field
// order, empty optional keys left out, HTML-safe escapes, a trailing line
// feed.
QByteArray writeChatMessage(const ChatMessage& message);

// Reads the first JSON value of a received body; whatever follows it is
// ignored. Keys match without regard to case, null leaves a field empty, and
// a value of the wrong kind fails the whole read.
Result<ChatMessage> readChatMessage(QByteArrayView body);

} // namespace bw
