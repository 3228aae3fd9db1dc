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
enum class Kind { Null, False, True, Integer, Fraction, String, Array, Object };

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
    bool skipValue(int depth, Kind* kind = nullptr) {
        skipSpace();
        if (p_ == end_) {
            return false;
        }
        Kind k = Kind::Null;
        switch (*p_) {
        case 'n':
            if (!literal("null")) {
                return false;
            }
            k = Kind::Null;
            break;
        case 't':
            if (!literal("true")) {
                return false;
            }
            k = Kind::True;
            break;
        case 'f':
            if (!literal("false")) {
                return false;
            }
            k = Kind::False;
            break;
        case '"':
            if (!readString(nullptr)) {
                return false;
            }
            k = Kind::String;
            break;
        case '[':
            if (!readArray(depth + 1, [&] { return skipValue(depth + 1); })) {
                return false;
            }
            k = Kind::Array;
            break;
        case '{':
            if (!readObject(depth + 1, [&](const QByteArray&) { return skipValue(depth + 1); })) {
                return false;
            }
            k = Kind::Object;
            break;
        default: {
            bool integer = false;
            if (!readNumber(integer, nullptr)) {
                return false;
            }
            k = integer ? Kind::Integer : Kind::Fraction;
        }
        }
        if (kind) {
            *kind = k;
        }
        return true;
    }

    // Kind of the next value without consuming it, as far as the first byte
    // tells (numbers are told apart by readNumber).
    Kind peekKind() {
        skipSpace();
        if (p_ == end_) {
            return Kind::Null;
        }
        switch (*p_) {
        case 'n':
            return Kind::Null;
        case 't':
            return Kind::True;
        case 'f':
            return Kind::False;
        case '"':
            return Kind::String;
        case '[':
            return Kind::Array;
        case '{':
            return Kind::Object;
        default:
            return Kind::Integer;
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
        const Kind kind = peekKind();
        if (kind == Kind::String) {
            return readString(&field);
        }
        if (kind == Kind::Null) {
            field.clear();
            return literal("null");
        }
        return skipValue(0) ? kindError(name) : false;
    }

    bool boolField(bool& field, const char* name) {
        Kind kind = Kind::Null;
        if (peekKind() == Kind::Object || peekKind() == Kind::Array || peekKind() == Kind::String ||
            peekKind() == Kind::Integer) {
            return skipValue(0) ? kindError(name) : false;
        }
        if (!skipValue(0, &kind)) {
            return false;
        }
        if (kind != Kind::Null) {
            field = kind == Kind::True;
        }
        return true;
    }

    bool timestampField(qint64& field) {
        const Kind kind = peekKind();
        if (kind == Kind::Null) {
            return literal("null");
        }
        if (kind != Kind::Integer) {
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
        const Kind kind = peekKind();
        if (kind == Kind::Null) {
            list.clear();
            return literal("null");
        }
        if (kind != Kind::Array) {
            return skipValue(0) ? kindError("user_list") : false;
        }
        list.clear();
        return readArray(1, [&] {
            const Kind entryKind = peekKind();
            if (entryKind == Kind::Null) {
                list.append(UserInfo{});
                return literal("null");
            }
            if (entryKind != Kind::Object) {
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
