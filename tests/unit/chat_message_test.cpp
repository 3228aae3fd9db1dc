#include "core/chat/chat_message.h"

#include <gtest/gtest.h>

using bw::ChatMessage;
using bw::UserInfo;

namespace {

ChatMessage make(QByteArray type, QByteArray nickname) {
    ChatMessage m;
    m.Type = std::move(type);
    m.Nickname = std::move(nickname);
    return m;
}

} // namespace

TEST(ChatMessageWrite, ProducesTheExactWireBytes) {
    struct Case {
        const char* name;
        ChatMessage message;
        QByteArray expected;
    };
    ChatMessage chat = make("chat", "oyuncu1");
    chat.Message = "merhaba";
    ChatMessage block = make("block", "");
    block.Target = "oyuncu2";
    ChatMessage login = make("login", "oyuncu1");
    ChatMessage withPassword = make("login", "oyuncu1");
    withPassword.Password = " gizli";
    ChatMessage html = make("chat", "a");
    html.Message = "<b>x</b> & y";
    ChatMessage turkish = make("chat", "Gönder");
    turkish.Message = "çğıöşü ÇĞİÖŞÜ";
    ChatMessage controls = make("chat", "a");
    controls.Message = QByteArray("\"\\\b\f\n\r\t\x01\x1f\x7f", 10);
    ChatMessage separators = make("chat", "a");
    separators.Message = "x\xE2\x80\xA8y\xE2\x80\xA9z";
    ChatMessage invalid = make("chat", QByteArray("a\xff", 2));
    invalid.Message = QByteArray("\xC3(\xED\xA0\x80\xF0\x9F\x98", 8); // bad, surrogate, cut
    ChatMessage emoji = make("chat", "a");
    emoji.Message = "\xF0\x9F\x98\x80";
    ChatMessage full = make("private_message", "a");
    full.Password = "p";
    full.Message = "m";
    full.ImageData = "QUJD";
    full.ImageFormat = "png";
    full.Timestamp = -5;
    full.UserList = {UserInfo{"u1", true}, UserInfo{"u2", false}};
    full.Target = "t";
    full.IsVerified = true;

    const Case cases[] = {
        {"chat", chat, R"({"type":"chat","nickname":"oyuncu1","message":"merhaba","timestamp":0})"},
        {"login", login, R"({"type":"login","nickname":"oyuncu1","timestamp":0})"},
        {"block", block, R"({"type":"block","nickname":"","timestamp":0,"target":"oyuncu2"})"},
        {"password kept as typed", withPassword,
         R"({"type":"login","nickname":"oyuncu1","password":" gizli","timestamp":0})"},
        {"html", html,
         R"({"type":"chat","nickname":"a","message":"\u003cb\u003ex\u003c/b\u003e \u0026 y","timestamp":0})"},
        {"turkish", turkish,
         R"({"type":"chat","nickname":"Gönder","message":"çğıöşü ÇĞİÖŞÜ","timestamp":0})"},
        {"controls", controls,
         R"({"type":"chat","nickname":"a","message":"\"\\\b\f\n\r\t\u0001\u001f)"
         "\x7f"
         R"(","timestamp":0})"},
        {"separators", separators,
         R"({"type":"chat","nickname":"a","message":"x\u2028y\u2029z","timestamp":0})"},
        {"invalid utf-8", invalid,
         R"({"type":"chat","nickname":"a\ufffd","message":"\ufffd(\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd","timestamp":0})"},
        {"4-byte character", emoji,
         "{\"type\":\"chat\",\"nickname\":\"a\",\"message\":\"\xF0\x9F\x98\x80\",\"timestamp\":0}"},
        {"every key in order", full,
         R"({"type":"private_message","nickname":"a","password":"p","message":"m","image_data":"QUJD","image_format":"png","timestamp":-5,"user_list":[{"nickname":"u1","is_verified":true},{"nickname":"u2","is_verified":false}],"target":"t","is_verified":true})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bw::writeChatMessage(c.message), c.expected + "\n") << c.name;
    }
}

TEST(ChatMessageRead, ReadsStrictlyAndLeniently) {
    struct Case {
        const char* name;
        QByteArray body;
        bool ok;
        ChatMessage expected = {};
    };
    ChatMessage chat = make("chat", "abc");
    chat.Message = "selam";
    chat.Timestamp = 1700000000;
    ChatMessage list = make("user_list", "");
    list.UserList = {UserInfo{"a", true}, UserInfo{"b", false}, UserInfo{}};
    ChatMessage escapes = make("chat", "\xC3\xA7\xF0\x9F\x98\x80\xEF\xBF\xBD");
    escapes.Message = "<\n\"/";
    ChatMessage big = make("", "");
    big.Timestamp = -9223372036854775807LL - 1;
    ChatMessage verified = make("join", "x");
    verified.IsVerified = true;
    ChatMessage cleaned = make("chat", "a\xEF\xBF\xBD");

    const Case cases[] = {
        {"plain with trailing line feed and junk",
         " \n{\"type\":\"chat\",\"nickname\":\"abc\",\"message\":\"selam\",\"timestamp\":"
         "1700000000}\n{garbage",
         true, chat},
        {"keys without regard to case, unknown keys skipped",
         R"({"Type":"chat","NICKNAME":"abc","Message":"selam","TimeStamp":1700000000,"extra":{"a":[1,2.5e3,null,true]}})",
         true, chat},
        {"nulls leave fields empty",
         R"({"type":null,"nickname":null,"timestamp":null,"user_list":null,"is_verified":null})",
         true, make("", "")},
        {"user list entries, missing is_verified is false",
         R"({"type":"user_list","user_list":[{"nickname":"a","is_verified":true},{"nickname":"b"},{}]})",
         true, list},
        {"escapes and surrogates",
         R"({"type":"chat","nickname":"\u00e7\ud83d\ude00\udc00","message":"\u003c\n\"\/"})", true,
         escapes},
        {"smallest 64-bit timestamp", R"({"timestamp":-9223372036854775808})", true, big},
        {"is_verified", R"({"type":"join","nickname":"x","is_verified":true})", true, verified},
        {"invalid utf-8 in a string becomes U+FFFD",
         QByteArray("{\"type\":\"chat\",\"nickname\":\"a\xff\"}"), true, cleaned},
        {"top-level null is an empty message", "null", true, make("", "")},
        {"empty body", "", false},
        {"only white space", " \n", false},
        {"not json", "hello", false},
        {"cut off", R"({"type":"chat")", false},
        {"trailing comma", R"({"type":"chat",})", false},
        {"timestamp as string", R"({"type":"chat","timestamp":"5"})", false},
        {"timestamp with fraction", R"({"type":"chat","timestamp":1.0})", false},
        {"timestamp with exponent", R"({"type":"chat","timestamp":1e3})", false},
        {"timestamp out of range", R"({"timestamp":9223372036854775808})", false},
        {"type as number", R"({"type":5})", false},
        {"is_verified as string", R"({"is_verified":"true"})", false},
        {"user_list as object", R"({"user_list":{}})", false},
        {"user_list entry as string", R"({"user_list":["a"]})", false},
        {"user_list entry with wrong kind", R"({"user_list":[{"is_verified":1}]})", false},
        {"array at the top", R"([{"type":"chat"}])", false},
        {"raw control character in string", "{\"type\":\"a\tb\"}", false},
        {"bad escape", R"({"type":"\x41"})", false},
        {"leading zero", R"({"timestamp":01})", false},
        {"unknown key holding invalid json", R"({"x":[1,}","type":"chat"})", false},
    };
    for (const Case& c : cases) {
        const auto read = bw::readChatMessage(c.body);
        ASSERT_EQ(read.has_value(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(*read, c.expected) << c.name;
        } else {
            EXPECT_FALSE(read.error().message.isEmpty()) << c.name;
        }
    }
}

TEST(ChatMessageRead, RoundTripsWhatItWritesAndSurvivesDeepNesting) {
    ChatMessage m = make("image", "Gönder<&>");
    m.ImageData = QByteArray(100000, 'A') + "==";
    m.ImageFormat = "png";
    m.Timestamp = 1234567890123;
    m.Target = "\"quoted\\\"";
    m.UserList = {UserInfo{"x", true}};
    const auto read = bw::readChatMessage(bw::writeChatMessage(m));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, m);

    const QByteArray deep = "{\"x\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    EXPECT_FALSE(bw::readChatMessage(deep).has_value());
}

// What a peer may send at the edges of the reader: keys in other letter case
// or with letters that fold onto ASCII ones, nesting at and past the limit,
// and the error texts the server sends back for a message it cannot read.
TEST(ChatMessageRead, KeysNestingAndErrorTexts) {
    const auto nest = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    struct Case {
        const char* name;
        QByteArray body;
        QString error; // empty: read
        QByteArray ChatMessage::*field = nullptr;
        QByteArray value = {};
    };
    const Case cases[] = {
        {"mixed case", R"({"TyPe":"chat"})", {}, &ChatMessage::Type, "chat"},
        {"long s for s, escaped", R"({"pa\u017Fsword":"x"})", {}, &ChatMessage::Password, "x"},
        {"long s for s, raw",
         "{\"pa\xC5\xBF\xC5\xBFword\":\"x\"}",
         {},
         &ChatMessage::Password,
         "x"},
        {"Kelvin sign for k", "{\"NIC\xE2\x84\xAAname\":\"k\"}", {}, &ChatMessage::Nickname, "k"},
        {"dotless i is no i",
         "{\"n\xC4\xB1"
         "ckname\":\"x\"}",
         {},
         &ChatMessage::Nickname,
         ""},
        {"dotted capital I is no i",
         "{\"nickname\":\"a\",\"n\xC4\xB0"
         "ckname\":\"x\"}",
         {},
         &ChatMessage::Nickname,
         "a"},
        {"full-width letter", "{\"\xEF\xBD\x94ype\":\"chat\"}", {}, &ChatMessage::Type, ""},
        {"invalid byte in a key", "{\"type\xFF\":\"chat\"}", {}, &ChatMessage::Type, ""},
        {"longer key", R"({"types":"chat"})", {}, &ChatMessage::Type, ""},
        {"nesting at the limit", "{\"x\":" + nest(255) + "}", {}},
        {"nesting past the limit", "{\"x\":" + nest(256) + "}", "geçersiz JSON (bayt 260)"},
        {"nesting at the limit, top level", nest(256), "mesaj bir JSON nesnesi değil"},
        {"nesting past the limit, top level", nest(257), "geçersiz JSON (bayt 256)"},
        {"empty", "", "boş mesaj"},
        {"not an object", "[1]", "mesaj bir JSON nesnesi değil"},
        {"wrong kind", R"({"type":5})", "'type' alanının türü yanlış"},
        {"wrong kind under a key in capitals", R"({"TIMESTAMP":"5"})",
         "'timestamp' alanının türü yanlış"},
        {"wrong kind in the online list", R"({"user_list":[{"IS_VERIFIED":1}]})",
         "'user_list' alanının türü yanlış"},
        {"key expected", R"({"type":"chat",})", "geçersiz JSON (bayt 15)"},
        {"bad word", R"({"x":nul})", "geçersiz JSON (bayt 5)"},
        {"cut off", R"({"x":)", "geçersiz JSON (bayt 5)"},
    };
    for (const Case& c : cases) {
        const auto read = bw::readChatMessage(c.body);
        if (!c.error.isEmpty()) {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error().message, c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(read) << c.name << ": " << qPrintable(read.error().message);
        if (c.field) {
            EXPECT_EQ((*read).*c.field, c.value) << c.name;
        }
    }
    const auto listed = bw::readChatMessage(
        "{\"user_list\":[{\"NIC\xE2\x84\xAAname\":\"a\",\"I\xC5\xBF_Verified\":true}]}");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->UserList, (QList<UserInfo>{UserInfo{"a", true}}));
}

// The records the client sends, as they went on the wire when it built them
// field by field; and every kind named by its one "type" text.
TEST(ChatMessageRecords, SentRecordsAndKindsMatchTheWire) {
    struct Case {
        ChatMessage message;
        QByteArray expected;
    };
    const Case cases[] = {
        {ChatMessage::login("ben", "gizli"),
         R"({"type":"login","nickname":"ben","password":"gizli","timestamp":0})"},
        {ChatMessage::publicText("ben", "selam"),
         R"({"type":"chat","nickname":"ben","message":"selam","timestamp":0})"},
        {ChatMessage::privateText("ben", "sen", "selam"),
         R"({"type":"private_message","nickname":"ben","message":"selam","timestamp":0,"target":"sen"})"},
        {ChatMessage::picture("ben", {}, "QUJD", "png", false),
         R"({"type":"image","nickname":"ben","image_data":"QUJD","image_format":"png","timestamp":0})"},
        {ChatMessage::picture("ben", "sen", "QUJD", "jpeg", true),
         R"({"type":"private_message","nickname":"ben","image_data":"QUJD","image_format":"jpeg","timestamp":0,"target":"sen"})"},
        {ChatMessage::block("sen"),
         R"({"type":"block","nickname":"","timestamp":0,"target":"sen"})"},
        {ChatMessage::unblock("sen"),
         R"({"type":"unblock","nickname":"","timestamp":0,"target":"sen"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bw::writeChatMessage(c.message), c.expected + "\n");
    }

    for (const char* type :
         {"login", "chat", "history", "image", "private_message", "join", "leave", "user_list",
          "block", "unblock", "blocked_by", "system_error"}) {
        const ChatMessage::Kind kind = ChatMessage::kindOf(type);
        EXPECT_NE(kind, ChatMessage::Kind::Unknown) << type;
        EXPECT_EQ(ChatMessage::typeText(kind), type);
    }
    for (const char* type : {"", "Chat", "chat ", "unknown"}) {
        EXPECT_EQ(ChatMessage::kindOf(type), ChatMessage::Kind::Unknown) << type;
    }
}

#include "core/chat/base64.h"
#include "core/chat/image_messages.h"
#include "core/chat/nick_colors.h"

TEST(ChatHelpers, NicknameColoursFollowTheCodePointSum) {
    const std::pair<QByteArray, const char*> cases[] = {
        {"abc", "foreground"},   // 294 % 5 = 4
        {"a", "warning"},        // 97 % 5 = 2
        {"", "primary"},         // 0
        {"\xC5\x9F", "success"}, // ş, 351 % 5 = 1
        {"\xff", "error"},       // a bad byte counts as U+FFFD: 65533 % 5 = 3
        {"a\xC3", "primary"},    // a cut sequence: 97 + 65533 = 65630, % 5 = 0
    };
    for (const auto& [nick, color] : cases) {
        EXPECT_EQ(bw::getColorForNick(nick), color) << nick.constData();
    }
}

TEST(ChatHelpers, StrictBase64AndFormatLabels) {
    EXPECT_EQ(bw::decodeBase64Strict("QUJD\r\nREVG").value(), "ABCDEF");
    EXPECT_EQ(bw::decodeBase64Strict("QUI=").value(), "AB");
    EXPECT_EQ(bw::decodeBase64Strict("").value(), "");
    for (const char* bad : {"QUI", "QU=I", "QUI=QUJD", "QU I=", "QUJD=", "Q==="}) {
        EXPECT_FALSE(bw::decodeBase64Strict(bad).has_value()) << bad;
    }
    const std::pair<const char*, const char*> labels[] = {
        {"Foto.JPG", "jpg"},    {"arsiv.tar.gz", "gz"}, {"dir.v2/resim", ""},
        {"C:\\a.b\\resim", ""}, {"nokta.", ""},         {"resim", ""},
    };
    for (const auto& [path, label] : labels) {
        EXPECT_EQ(bw::imageFormatLabel(path), label) << path;
    }
}

TEST(ChatHelpers, ImageDropRuleLooksAtTheFirstItemOnly) {
    const struct {
        QStringList dropped;
        const char* sent; // null: nothing is sent
    } cases[] = {
        {{}, nullptr},
        {{"/x/RESIM.PNG"}, "/x/RESIM.PNG"}, // the path as dropped, not lower-cased
        {{"/x/Foto.JpEg", "/x/b.txt"}, "/x/Foto.JpEg"},
        {{"/x/a.jpg"}, "/x/a.jpg"},
        {{"/x/notlar.txt", "/x/resim.png"}, nullptr}, // a later picture does not count
        {{"/x/hareketli.gif"}, nullptr},
        {{"/x/resim.png.txt"}, nullptr},
        {{"/x/klasor.png/resim"}, nullptr},
        {{""}, nullptr}, // an item that is no local file
    };
    for (const auto& c : cases) {
        const auto path = bw::imageDropPath(c.dropped);
        if (c.sent) {
            EXPECT_EQ(path.value_or("-"), c.sent) << c.dropped.join(',').toStdString();
        } else {
            EXPECT_FALSE(path.has_value()) << c.dropped.join(',').toStdString();
        }
    }
}

#include "core/chat/chat_client.h"

TEST(ChatHelpers, ProxyComesFromTheEnvironment) {
    qputenv("http_proxy", "http://kullanici:parola@vekil.example:3128");
    qputenv("no_proxy", "yerel.example, .ic.example ,diger.example:9000");
    struct Case {
        const char* host;
        bool proxied;
    };
    const Case cases[] = {
        {"sohbet.example.com:8090", true}, {"yerel.example", false},
        {"alt.yerel.example:80", false},   {"sunucu.ic.example", false},
        {"diger.example:9000", false},     {"diger.example:9001", true},
        {"127.0.0.1:8090", false},         {"localhost:8090", false},
    };
    for (const Case& c : cases) {
        const QNetworkProxy proxy = bw::chatProxyFor(c.host);
        EXPECT_EQ(proxy.type() == QNetworkProxy::HttpProxy, c.proxied) << c.host;
        if (c.proxied) {
            EXPECT_EQ(proxy.hostName(), "vekil.example");
            EXPECT_EQ(proxy.port(), 3128);
            EXPECT_EQ(proxy.user(), "kullanici");
        }
    }
    qputenv("no_proxy", "*");
    EXPECT_EQ(bw::chatProxyFor("sohbet.example.com").type(), QNetworkProxy::NoProxy);
    qunsetenv("http_proxy");
    qunsetenv("no_proxy");
    EXPECT_EQ(bw::chatProxyFor("sohbet.example.com").type(), QNetworkProxy::NoProxy);
}
