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
    // What a record is, told by its "type". Unknown covers every type this
    // program does not know; such a record is read but never acted on.
    enum class Kind {
        Unknown,
        Login,
        Chat,
        History,
        Image,
        PrivateMessage,
        Join,
        Leave,
        UserList,
        Block,
        Unblock,
        BlockedBy,
        SystemError,
    };
    // The kind a "type" text names (matched byte for byte), and back.
    static Kind kindOf(QByteArrayView type);
    static QByteArray typeText(Kind kind);
    Kind kind() const { return kindOf(Type); }

    // The records this client sends, from nickname (the own one).
    static ChatMessage login(const QByteArray& nickname, const QByteArray& password);
    static ChatMessage publicText(const QByteArray& nickname, const QByteArray& text);
    static ChatMessage privateText(const QByteArray& nickname, const QByteArray& target,
                                   const QByteArray& text);
    // A picture (Base64 image_data) for the public chat, or with isPrivate a
    // "private_message" to target.
    static ChatMessage picture(const QByteArray& nickname, const QByteArray& target,
                               QByteArray imageData, const QByteArray& format, bool isPrivate);
    static ChatMessage block(const QByteArray& target);
    static ChatMessage unblock(const QByteArray& target);

    QByteArray Type; // the wire text; kind() tells what it names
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
