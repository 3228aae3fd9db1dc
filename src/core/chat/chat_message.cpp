/*
 * Turns ChatMessage records into the compact JSON sent to the chat server, and reads received JSON
 * back into records. Writing escapes each string itself, using a table of bytes that may pass
 * unchanged. Reading goes through Reader, which walks one top-level object and hands each key to a
 * typed field reader. A field reader that meets a value of the wrong kind records the field and
 * returns false, which stops the scan with an error naming that field.
 */
#include "core/chat/chat_message.h"

#include "core/json_scanner.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>

namespace bw {

namespace {

// ---------------------------------------------------------------- writing

// Bytes that need no escape: printable ASCII other than " \ < > &.
constexpr std::array<bool, 256> plainBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) {
        table[c] = true;
    }
    for (char c : {'"', '\\', '<', '>', '&'}) {
        table[static_cast<unsigned char>(c)] = false;
    }
    return table;
}();

void appendUnicodeEscape(QByteArray& out, unsigned value) {
    static const char hex[] = "0123456789abcdef";
    const char text[6] = {'\\',
                          'u',
                          hex[(value >> 12) & 0xF],
                          hex[(value >> 8) & 0xF],
                          hex[(value >> 4) & 0xF],
                          hex[value & 0xF]};
    out.append(text, 6);
}

// Copies each run of plain bytes with one append, then handles the byte that stopped the run; the
// result is always a complete quoted string, "" for empty input.
void appendString(QByteArray& out, const QByteArray& text) {
    out.append('"');
    const char* p = text.constData();
    const char* const end = p + text.size();
    while (p < end) {
        const char* run = p;
        while (p < end && plainBytes[static_cast<unsigned char>(*p)]) {
            ++p;
        }
        if (p > run) {
            out.append(run, p - run);
        }
        if (p == end) {
            break;
        }
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            char32_t codePoint = 0;
            // Any valid sequence for a code point of 0x80 or above is at least two bytes, so a
            // length of 1 marks a bad byte; valid sequences are copied raw, so non-ASCII text
            // stays readable on the wire.
            const int length = decodeUtf8(p, end, codePoint);
            if (length == 1 || codePoint == 0x2028 || codePoint == 0x2029) {
                appendUnicodeEscape(out, codePoint); // U+FFFD for a bad byte
            } else {
                out.append(p, length);
            }
            p += length;
            continue;
        }
        switch (c) {
        case '"':
            out.append("\\\"", 2);
            break;
        case '\\':
            out.append("\\\\", 2);
            break;
        case '\b':
            out.append("\\b", 2);
            break;
        case '\f':
            out.append("\\f", 2);
            break;
        case '\n':
            out.append("\\n", 2);
            break;
        case '\r':
            out.append("\\r", 2);
            break;
        case '\t':
            out.append("\\t", 2);
            break;
        default: // other control characters and < > &
            appendUnicodeEscape(out, c);
            break;
        }
        ++p;
    }
    out.append('"');
}

// The comma comes first, so a key may only follow a value already written; writeChatMessage always
// opens with the type, which makes every later key follow one.
void appendKey(QByteArray& out, const char* key) {
    out.append(',');
    out.append('"');
    out.append(key);
    out.append("\":", 2);
}

// ---------------------------------------------------------------- reading

// How many arrays and objects a message may nest.
constexpr int kMaxDepth = 256;

// Inherits JsonScanner privately and works on its cursor (p_, begin_, end_) and reading
// primitives.
class Reader : JsonScanner {
  public:
    Reader(const char* begin, const char* end) : JsonScanner(begin, end, kMaxDepth) {}

    // Empty or blank input fails; a top-level null gives a record with every field at its default;
    // any other non-object is skipped first, so broken JSON fails as a syntax error before the
    // not-an-object error.
    Result<ChatMessage> readMessage() {
        skipSpace();
        if (p_ == end_) {
            return fail(QStringLiteral("boş mesaj"));
        }
        ChatMessage message;
        if (*p_ == 'n') {
            if (!literal("null")) {
                return syntaxError();
            }
            return message;
        }
        if (*p_ != '{') {
            if (!skipValue()) {
                return syntaxError();
            }
            return fail(QStringLiteral("mesaj bir JSON nesnesi değil"));
        }
        // A false from object() may come from a field reader; error() then names the recorded
        // field, otherwise it reports a syntax error at the cursor.
        if (!object([&](const QByteArray& key) { return readField(message, key); })) {
            return error();
        }
        return message;
    }

  private:
    // The record's fields by their key, in the order of kFieldNames.
    enum Field {
        // These positions index kFieldNames and name the field in errors, so both lists must keep
        // the same order; OtherField has no name and its case only skips the value.
        Type,
        Nickname,
        Password,
        Message,
        ImageData,
        ImageFormat,
        Timestamp,
        UserList,
        Target,
        IsVerified,
        OtherField,
    };
    static constexpr std::string_view kFieldNames[] = {
        "type",         "nickname",  "password",  "message", "image_data",
        "image_format", "timestamp", "user_list", "target",  "is_verified"};

    std::unexpected<Error> syntaxError() {
        return fail(QStringLiteral("geçersiz JSON (bayt %1)").arg(p_ - begin_));
    }
    std::unexpected<Error> error() {
        if (wrongKind_) {
            return fail(QStringLiteral("'%1' alanının türü yanlış")
                            .arg(QLatin1StringView(kFieldNames[*wrongKind_])));
        }
        return syntaxError();
    }

    // A value of the wrong kind for `field`: skipped, then the read fails.
    bool wrongKind(Field field) {
        // Skipping first means a value that is itself broken JSON fails as a syntax error with
        // wrongKind_ unset; only a well-formed value of the wrong kind is reported by field name.
        if (!skipValue()) {
            return false;
        }
        wrongKind_ = field;
        return false;
    }

    // A text field: a string (invalid UTF-8 and lone surrogates become
    // U+FFFD) or null.
    bool textField(QByteArray& out, Field field) {
        // Both accepted kinds clear out first, so with a duplicate key the last value wins, and a
        // null after a string leaves the field empty.
        switch (peek()) {
        case Value::String:
            out.clear();
            return string(&out, Utf8::ReplaceInvalid);
        case Value::Null:
            out.clear();
            return literal("null");
        default:
            return wrongKind(field);
        }
    }

    // true, false, or null, which leaves the field as it is.
    bool boolField(bool& out, Field field) {
        switch (peek()) {
        case Value::Null:
            return literal("null");
        case Value::True:
            out = true;
            return literal("true");
        case Value::False:
            out = false;
            return literal("false");
        default:
            return wrongKind(field);
        }
    }

    // A whole number that fits 64 bits, or null.
    bool timestampField(qint64& out) {
        const Value kind = peek();
        if (kind == Value::Null) {
            return literal("null");
        }
        if (kind != Value::Number) {
            return wrongKind(Timestamp);
        }
        const char* start = p_;
        bool integer = false;
        if (!number(&integer)) {
            return false;
        }
        qint64 value = 0;
        const auto [ptr, ec] = std::from_chars(start, p_, value);
        // A number that number() did not mark as an integer (such as 1.5), or one beyond 64 bits
        // (such as 9223372036854775808, out of range), fails as a wrong kind; the value is already
        // consumed, so wrongKind_ is set directly.
        if (!integer || ec != std::errc() || ptr != p_) {
            wrongKind_ = Timestamp;
            return false;
        }
        out = value;
        return true;
    }

    bool userListField(QList<UserInfo>& list) {
        const Value kind = peek();
        if (kind == Value::Null) {
            list.clear();
            return literal("null");
        }
        if (kind != Value::Array) {
            return wrongKind(UserList);
        }
        // Cleared only once the value is known to be an array, so a duplicate user_list key
        // replaces the list instead of extending it; a null entry still takes a place, as an empty
        // unverified user.
        list.clear();
        return array([&](qsizetype) {
            const Value entry = peek();
            if (entry == Value::Null) {
                list.append(UserInfo{});
                return literal("null");
            }
            if (entry != Value::Object) {
                // Entries that are neither object nor null, and wrong kinds inside an entry, are
                // all reported under user_list.
                return wrongKind(UserList);
            }
            UserInfo info;
            if (!object([&](const QByteArray& key) { return userInfoField(info, key); })) {
                return false;
            }
            list.append(info);
            return true;
        });
    }

    // Only nickname and is_verified are taken from an entry; other keys are skipped, whatever
    // their kind.
    bool userInfoField(UserInfo& info, const QByteArray& key) {
        if (keyIs(key, kFieldNames[Nickname])) {
            return textField(info.Nickname, UserList);
        }
        if (keyIs(key, kFieldNames[IsVerified])) {
            return boolField(info.IsVerified, UserList);
        }
        return skipValue();
    }

    bool readField(ChatMessage& m, const QByteArray& key) {
        // An index past the named fields, OtherField included, matches no case and falls through
        // to skipValue, so such keys are ignored.
        const auto field = Field(keyIndex(key, kFieldNames));
        switch (field) {
        case Type:
            return textField(m.Type, field);
        case Nickname:
            return textField(m.Nickname, field);
        case Password:
            return textField(m.Password, field);
        case Message:
            return textField(m.Message, field);
        case ImageData:
            return textField(m.ImageData, field);
        case ImageFormat:
            return textField(m.ImageFormat, field);
        case Timestamp:
            return timestampField(m.Timestamp);
        case UserList:
            return userListField(m.UserList);
        case Target:
            return textField(m.Target, field);
        case IsVerified:
            return boolField(m.IsVerified, field);
        case OtherField:
            break;
        }
        return skipValue();
    }

    std::optional<Field> wrongKind_;
};

} // namespace

namespace {

struct KindName {
    ChatMessage::Kind kind;
    const char* type;
};

// The one table behind kindOf and typeText; Unknown has no entry, so typeText(Unknown) gives an
// empty text, and kindOf of an unlisted type, or of one differing in case such as "Chat", gives
// Unknown.
constexpr KindName kindNames[] = {
    {ChatMessage::Kind::Login, "login"},
    {ChatMessage::Kind::Chat, "chat"},
    {ChatMessage::Kind::History, "history"},
    {ChatMessage::Kind::Image, "image"},
    {ChatMessage::Kind::PrivateMessage, "private_message"},
    {ChatMessage::Kind::Join, "join"},
    {ChatMessage::Kind::Leave, "leave"},
    {ChatMessage::Kind::UserList, "user_list"},
    {ChatMessage::Kind::Block, "block"},
    {ChatMessage::Kind::Unblock, "unblock"},
    {ChatMessage::Kind::BlockedBy, "blocked_by"},
    {ChatMessage::Kind::SystemError, "system_error"},
};

// Timestamp stays 0 here and writeChatMessage always writes it, so every record built this way
// goes out with "timestamp":0.
ChatMessage record(ChatMessage::Kind kind, const QByteArray& nickname, const QByteArray& target) {
    ChatMessage message;
    message.Type = ChatMessage::typeText(kind);
    message.Nickname = nickname;
    message.Target = target;
    return message;
}

} // namespace

ChatMessage::Kind ChatMessage::kindOf(QByteArrayView type) {
    for (const KindName& name : kindNames) {
        if (type == name.type) {
            return name.kind;
        }
    }
    return Kind::Unknown;
}

QByteArray ChatMessage::typeText(Kind kind) {
    for (const KindName& name : kindNames) {
        if (kind == name.kind) {
            return name.type;
        }
    }
    return {};
}

ChatMessage ChatMessage::login(const QByteArray& nickname, const QByteArray& password) {
    ChatMessage message = record(Kind::Login, nickname, {});
    message.Password = password;
    return message;
}

ChatMessage ChatMessage::publicText(const QByteArray& nickname, const QByteArray& text) {
    ChatMessage message = record(Kind::Chat, nickname, {});
    message.Message = text;
    return message;
}

ChatMessage ChatMessage::privateText(const QByteArray& nickname, const QByteArray& target,
                                     const QByteArray& text) {
    ChatMessage message = record(Kind::PrivateMessage, nickname, target);
    message.Message = text;
    return message;
}

ChatMessage ChatMessage::picture(const QByteArray& nickname, const QByteArray& target,
                                 QByteArray imageData, const QByteArray& format, bool isPrivate) {
    // Without isPrivate the record is an "image" that still keeps target, which writeChatMessage
    // writes whenever it is not empty.
    ChatMessage message = record(isPrivate ? Kind::PrivateMessage : Kind::Image, nickname, target);
    message.ImageData = std::move(imageData);
    message.ImageFormat = format;
    return message;
}

ChatMessage ChatMessage::block(const QByteArray& target) {
    // Nickname stays empty, and the nickname key is always written, so block("bob") goes out as
    // {"type":"block","nickname":"","timestamp":0,"target":"bob"} plus a line feed.
    return record(Kind::Block, {}, target);
}

ChatMessage ChatMessage::unblock(const QByteArray& target) {
    return record(Kind::Unblock, {}, target);
}

QByteArray writeChatMessage(const ChatMessage& m) {
    QByteArray out;
    out.reserve(64 + m.Nickname.size() + m.Password.size() + m.Message.size() + m.ImageData.size() +
                m.ImageFormat.size() + m.Target.size() + m.UserList.size() * 48);
    // type, nickname and timestamp are always written, even when empty or zero; each user entry
    // always carries is_verified, while the record's own flag appears only when true.
    out.append("{\"type\":", 8);
    appendString(out, m.Type);
    appendKey(out, "nickname");
    appendString(out, m.Nickname);
    if (!m.Password.isEmpty()) {
        appendKey(out, "password");
        appendString(out, m.Password);
    }
    if (!m.Message.isEmpty()) {
        appendKey(out, "message");
        appendString(out, m.Message);
    }
    if (!m.ImageData.isEmpty()) {
        appendKey(out, "image_data");
        appendString(out, m.ImageData);
    }
    if (!m.ImageFormat.isEmpty()) {
        appendKey(out, "image_format");
        appendString(out, m.ImageFormat);
    }
    appendKey(out, "timestamp");
    out.append(QByteArray::number(m.Timestamp));
    if (!m.UserList.isEmpty()) {
        appendKey(out, "user_list");
        out.append('[');
        for (qsizetype i = 0; i < m.UserList.size(); ++i) {
            if (i > 0) {
                out.append(',');
            }
            out.append("{\"nickname\":", 12);
            appendString(out, m.UserList[i].Nickname);
            out.append(m.UserList[i].IsVerified ? ",\"is_verified\":true}"
                                                : ",\"is_verified\":false}");
        }
        out.append(']');
    }
    if (!m.Target.isEmpty()) {
        appendKey(out, "target");
        appendString(out, m.Target);
    }
    if (m.IsVerified) {
        out.append(",\"is_verified\":true", 19);
    }
    // readChatMessage ignores whatever follows the first value, so it reads these bodies back with
    // their line feed.
    out.append("}\n", 2);
    return out;
}

Result<ChatMessage> readChatMessage(QByteArrayView body) {
    Reader reader(body.data(), body.data() + body.size());
    return reader.readMessage();
}

} // namespace bw
