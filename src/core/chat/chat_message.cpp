#include "core/chat/chat_message.h"

#include "core/json_scanner.h"

#include <array>
#include <charconv>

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

void appendKey(QByteArray& out, const char* key) {
    out.append(',');
    out.append('"');
    out.append(key);
    out.append("\":", 2);
}

// ---------------------------------------------------------------- reading

constexpr int kMaxDepth = 256;

// The kind of a parsed value, for the type checks of the record's fields.
enum class ValueKind { Null, False, True, Integer, Fraction, String, Array, Object };

class Reader : JsonScanner {
  public:
    Reader(const char* begin, const char* end) : JsonScanner(begin, end) {}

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
            if (!skipValue(0)) {
                return syntaxError();
            }
            return fail(QStringLiteral("mesaj bir JSON nesnesi değil"));
        }
        if (!readObject(0, [&](const QByteArray& key) { return readField(message, key); })) {
            return error();
        }
        return message;
    }

  private:
    std::unexpected<Error> syntaxError() {
        return fail(QStringLiteral("geçersiz JSON (bayt %1)").arg(p_ - begin_));
    }
    std::unexpected<Error> error() {
        if (!wrongKind_.isEmpty()) {
            return fail(QStringLiteral("'%1' alanının türü yanlış").arg(wrongKind_));
        }
        return syntaxError();
    }

    // A string at p_ (which points at its opening quote). Invalid UTF-8 and
    // lone surrogates become U+FFFD. out may be null to skip the string.
    bool readString(QByteArray* out) {
        if (out) {
            out->clear();
        }
        return string(out, Utf8::ReplaceInvalid);
    }

    // A number; integer tells whether it has neither fraction nor exponent
    // (and, with value, fits a 64-bit integer).
    bool readNumber(bool& integer, qint64* value) {
        const char* start = p_;
        if (!number(&integer)) {
            return false;
        }
        if (integer && value) {
            const auto [ptr, ec] = std::from_chars(start, p_, *value);
            if (ec != std::errc() || ptr != p_) {
                integer = false; // out of range for a 64-bit integer
            }
        }
        return true;
    }

    // Parses any value at p_, keeping nothing; returns its kind in kind.
    bool skipValue(int depth, ValueKind* kind = nullptr) {
        skipSpace();
        if (p_ == end_) {
            return false;
        }
        ValueKind k = ValueKind::Null;
        switch (*p_) {
        case 'n':
            if (!literal("null")) {
                return false;
            }
            k = ValueKind::Null;
            break;
        case 't':
            if (!literal("true")) {
                return false;
            }
            k = ValueKind::True;
            break;
        case 'f':
            if (!literal("false")) {
                return false;
            }
            k = ValueKind::False;
            break;
        case '"':
            if (!readString(nullptr)) {
                return false;
            }
            k = ValueKind::String;
            break;
        case '[':
            if (!readArray(depth + 1, [&] { return skipValue(depth + 1); })) {
                return false;
            }
            k = ValueKind::Array;
            break;
        case '{':
            if (!readObject(depth + 1, [&](const QByteArray&) { return skipValue(depth + 1); })) {
                return false;
            }
            k = ValueKind::Object;
            break;
        default: {
            bool integer = false;
            if (!readNumber(integer, nullptr)) {
                return false;
            }
            k = integer ? ValueKind::Integer : ValueKind::Fraction;
        }
        }
        if (kind) {
            *kind = k;
        }
        return true;
    }

    // ValueKind of the next value without consuming it, as far as the first byte
    // tells (numbers are told apart by readNumber).
    ValueKind peekKind() {
        skipSpace();
        if (p_ == end_) {
            return ValueKind::Null;
        }
        switch (*p_) {
        case 'n':
            return ValueKind::Null;
        case 't':
            return ValueKind::True;
        case 'f':
            return ValueKind::False;
        case '"':
            return ValueKind::String;
        case '[':
            return ValueKind::Array;
        case '{':
            return ValueKind::Object;
        default:
            return ValueKind::Integer;
        }
    }

    template <typename Element> bool readArray(int depth, Element&& element) {
        return depth <= kMaxDepth && array([&](qsizetype) { return element(); });
    }

    template <typename Member> bool readObject(int depth, Member&& member) {
        QByteArray key;
        return depth <= kMaxDepth && object(key, Utf8::ReplaceInvalid, member);
    }

    // Folds a key the way the field names are matched: ASCII letters to
    // lower case, and the two non-ASCII letters that fold onto ASCII ones
    // (long s and the Kelvin sign) to theirs.
    static QByteArray foldKey(const QByteArray& key) {
        QByteArray folded;
        folded.reserve(key.size());
        const char* p = key.constData();
        const char* end = p + key.size();
        while (p < end) {
            char32_t c = 0;
            const int length = decodeUtf8(p, end, c);
            if (c < 0x80) {
                folded.append(char(c >= 'A' && c <= 'Z' ? c + 32 : c));
            } else if (c == 0x017F) {
                folded.append('s');
            } else if (c == 0x212A) {
                folded.append('k');
            } else {
                folded.append(p, length);
            }
            p += length;
        }
        return folded;
    }

    bool kindError(const char* field) {
        wrongKind_ = QString::fromLatin1(field);
        return false;
    }

    // A text field: a string or null.
    bool textField(QByteArray& field, const char* name) {
        const ValueKind kind = peekKind();
        if (kind == ValueKind::String) {
            return readString(&field);
        }
        if (kind == ValueKind::Null) {
            field.clear();
            return literal("null");
        }
        return skipValue(0) ? kindError(name) : false;
    }

    bool boolField(bool& field, const char* name) {
        ValueKind kind = ValueKind::Null;
        if (peekKind() == ValueKind::Object || peekKind() == ValueKind::Array || peekKind() == ValueKind::String ||
            peekKind() == ValueKind::Integer) {
            return skipValue(0) ? kindError(name) : false;
        }
        if (!skipValue(0, &kind)) {
            return false;
        }
        if (kind != ValueKind::Null) {
            field = kind == ValueKind::True;
        }
        return true;
    }

    bool timestampField(qint64& field) {
        const ValueKind kind = peekKind();
        if (kind == ValueKind::Null) {
            return literal("null");
        }
        if (kind != ValueKind::Integer) {
            return skipValue(0) ? kindError("timestamp") : false;
        }
        bool integer = false;
        qint64 value = 0;
        if (!readNumber(integer, &value)) {
            return false;
        }
        if (!integer) {
            return kindError("timestamp");
        }
        field = value;
        return true;
    }

    bool userInfoField(UserInfo& info, const QByteArray& key) {
        const QByteArray name = foldKey(key);
        if (name == "nickname") {
            return textField(info.Nickname, "user_list");
        }
        if (name == "is_verified") {
            return boolField(info.IsVerified, "user_list");
        }
        return skipValue(1);
    }

    bool userListField(QList<UserInfo>& list) {
        const ValueKind kind = peekKind();
        if (kind == ValueKind::Null) {
            list.clear();
            return literal("null");
        }
        if (kind != ValueKind::Array) {
            return skipValue(0) ? kindError("user_list") : false;
        }
        list.clear();
        return readArray(1, [&] {
            const ValueKind entryKind = peekKind();
            if (entryKind == ValueKind::Null) {
                list.append(UserInfo{});
                return literal("null");
            }
            if (entryKind != ValueKind::Object) {
                return skipValue(1) ? kindError("user_list") : false;
            }
            UserInfo info;
            if (!readObject(2, [&](const QByteArray& key) { return userInfoField(info, key); })) {
                return false;
            }
            list.append(info);
            return true;
        });
    }

    bool readField(ChatMessage& m, const QByteArray& key) {
        const QByteArray name = foldKey(key);
        if (name == "type") {
            return textField(m.Type, "type");
        }
        if (name == "nickname") {
            return textField(m.Nickname, "nickname");
        }
        if (name == "password") {
            return textField(m.Password, "password");
        }
        if (name == "message") {
            return textField(m.Message, "message");
        }
        if (name == "image_data") {
            return textField(m.ImageData, "image_data");
        }
        if (name == "image_format") {
            return textField(m.ImageFormat, "image_format");
        }
        if (name == "timestamp") {
            return timestampField(m.Timestamp);
        }
        if (name == "user_list") {
            return userListField(m.UserList);
        }
        if (name == "target") {
            return textField(m.Target, "target");
        }
        if (name == "is_verified") {
            return boolField(m.IsVerified, "is_verified");
        }
        return skipValue(1);
    }

    QString wrongKind_;
};

} // namespace

namespace {

struct KindName {
    ChatMessage::Kind kind;
    const char* type;
};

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
    ChatMessage message =
        record(isPrivate ? Kind::PrivateMessage : Kind::Image, nickname, target);
    message.ImageData = std::move(imageData);
    message.ImageFormat = format;
    return message;
}

ChatMessage ChatMessage::block(const QByteArray& target) {
    return record(Kind::Block, {}, target);
}

ChatMessage ChatMessage::unblock(const QByteArray& target) {
    return record(Kind::Unblock, {}, target);
}

QByteArray writeChatMessage(const ChatMessage& m) {
    QByteArray out;
    out.reserve(64 + m.Nickname.size() + m.Password.size() + m.Message.size() + m.ImageData.size() +
                m.ImageFormat.size() + m.Target.size() + m.UserList.size() * 48);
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
    out.append("}\n", 2);
    return out;
}

Result<ChatMessage> readChatMessage(QByteArrayView body) {
    Reader reader(body.data(), body.data() + body.size());
    return reader.readMessage();
}

} // namespace bw
