// The chat client (login and receive loop) against a scripted WebSocket peer
// on loopback.

#include "chat_test_support.h"
#include "scripted_chat_peer.h"
#include "test_support.h"

#include <QTcpServer>
#include <gtest/gtest.h>

using namespace bw;

namespace {

// A scripted WebSocket peer on loopback, a ChatClient and a recorder of the client's events.
// Members are built in declaration order, so the peer is listening before the client and recorder
// exist.
class ChatClientTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer.listening());
        // Each test starts pointed at the peer; tests that need another host set it again.
        client.setChatServerHost(peer.host());
    }

    // Returns once the peer has the login message. No answer has been sent yet, so the client is
    // still waiting for its first reply.
    void startLogin(const QByteArray& nick = "oyuncu1", const QByteArray& password = "") {
        ASSERT_TRUE(client.startChatConnection(nick, password));
        ASSERT_TRUE(test::waitUntil([this] { return !peer.received.isEmpty(); }));
    }
    // Logs in with a "user_list" answer.
    void loggedIn() {
        startLogin();
        // Two users: the own nickname, and b with is_verified true.
        peer.send(
            R"({"type":"user_list","user_list":[{"nickname":"oyuncu1"},{"nickname":"b","is_verified":true}]})");
        // Exactly one refresh event shows the list has been applied.
        ASSERT_TRUE(test::waitUntil([this] { return events.count("refresh") == 1; }));
    }
    // Names come in the client's list order, with "+" added where userStatus is true. value()
    // gives false for a name missing from userStatus.
    QStringList listed() {
        QStringList out;
        for (const QByteArray& name : client.userListData()) {
            out << QString::fromUtf8(name) +
                       (client.userStatus().value(name) ? QStringLiteral("+") : QString());
        }
        return out;
    }

    test::ScriptedChatPeer peer;
    ChatClient client;
    test::ChatEvents events{client};
};

} // namespace

TEST_F(ChatClientTest, RefusedLoginShowsTheServerTextAndClearsTheSession) {
    // The password's leading space is sent as is; the expected JSON below shows it is not trimmed.
    startLogin("oyuncu1", " gizli");
    EXPECT_EQ(peer.received.first(),
              R"({"type":"login","nickname":"oyuncu1","password":" gizli","timestamp":0})"
              "\n");
    EXPECT_EQ(peer.socket->requestUrl().path(), "/ws");
    // None of these headers may be in the handshake request; a failing header is printed by name.
    for (const QByteArray& header : peer.socket->request().rawHeaderList()) {
        const QByteArray name = header.toLower();
        EXPECT_TRUE(name != "origin" && name != "sec-websocket-protocol" &&
                    name != "sec-websocket-extensions" && name != "cookie")
            << header.constData();
    }
    EXPECT_NE(client.chatConn(), nullptr); // set from the dial on
    // A system_error as the first answer refuses the login. The text gets the login-failed prefix,
    // the connection and nickname are cleared, and no loggedIn event follows.
    peer.send(R"({"type":"system_error","message":"Şifre hatalı."})");
    ASSERT_TRUE(test::waitUntil([this] { return !events.errors.isEmpty(); }));
    EXPECT_EQ(events.errors, QStringList{"Giriş Başarısız: Şifre hatalı."});
    EXPECT_EQ(client.chatConn(), nullptr);
    EXPECT_TRUE(client.userNickname().isEmpty());
    EXPECT_EQ(events.count("loggedIn"), 0);
}

TEST_F(ChatClientTest, LoginFailuresShowTheirDialogs) {
    // Both attempts return true and fail later through the error event: an empty host gives the
    // missing-address text, and port 1 gives the connection-failed text.
    client.setChatServerHost(QString());
    EXPECT_TRUE(client.startChatConnection("a", ""));
    client.setChatServerHost(QStringLiteral("127.0.0.1:1"));
    EXPECT_TRUE(client.startChatConnection("a", ""));
    // Both errors arrive asynchronously, so the wait needs both before the checks.
    ASSERT_TRUE(test::waitUntil([this] { return events.errors.size() == 2; }));
    EXPECT_EQ(events.errors[0], "Sohbet sunucu adresi bulunamadı");
    EXPECT_TRUE(events.errors[1].startsWith("Sohbete bağlanılamadı: "))
        << qPrintable(events.errors[1]);

    // The server hangs up instead of answering.
    client.setChatServerHost(peer.host());
    startLogin();
    // abort drops the TCP connection without a WebSocket close while the login answer is still
    // awaited.
    peer.socket->abort();
    ASSERT_TRUE(test::waitUntil([this] { return events.errors.size() == 3; }));
    EXPECT_TRUE(events.errors.last().startsWith("Sunucudan yanıt alınamadı: "));
    EXPECT_EQ(client.chatConn(), nullptr);
    EXPECT_EQ(client.state(), ChatClient::State::None);
}

TEST_F(ChatClientTest, DialThatNeverCompletesTimesOut) {
    // Takes the TCP connection but never sends a handshake reply, so the dial can only end through
    // its timeout.
    QTcpServer silent; // takes the connection, never answers the handshake
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    client.setChatServerHost(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
    // 300 ms keeps the test short; the wait below uses waitUntil's default limit.
    client.setDialTimeout(std::chrono::milliseconds(300));
    ASSERT_TRUE(client.startChatConnection("a", ""));
    // Unlike after a completed dial, chatConn stays null while the dial is pending.
    EXPECT_EQ(client.chatConn(), nullptr); // not set while dialling
    ASSERT_TRUE(test::waitUntil([this] { return !events.errors.isEmpty(); }));
    EXPECT_EQ(events.errors, QStringList{"Sohbete bağlanılamadı: bağlantı zaman aşımına uğradı"});
    EXPECT_EQ(client.state(), ChatClient::State::None);
}

TEST_F(ChatClientTest, UserListAnswerFillsTheListAfterTheConnectedLine) {
    loggedIn();
    // The connected line comes after loggedIn and before the list's refresh.
    EXPECT_EQ(events.events, QStringList({"loggedIn", "system: Sohbete bağlandınız!", "refresh"}));
    EXPECT_EQ(listed(), QStringList({"oyuncu1", "b+"}));
    EXPECT_NE(client.chatConn(), nullptr);
    EXPECT_EQ(client.userNickname(), "oyuncu1");
}

TEST_F(ChatClientTest, ChatAsFirstAnswerIsASuccessNotShown) {
    startLogin();
    // The first chat stands as the login's answer and is never shown; only the second one appears.
    peer.send(R"({"type":"chat","nickname":"x","message":"ilk","timestamp":1})");
    peer.send(R"({"type":"chat","nickname":"x","message":"ikinci","timestamp":2})");
    ASSERT_TRUE(test::waitUntil([this] { return events.count("public: chat x ikinci") == 1; }));
    EXPECT_EQ(events.count("public: chat x ilk"), 0);
    EXPECT_EQ(events.count("refresh"), 0);
}

TEST_F(ChatClientTest, DispatchesJoinLeaveUserListAndNotices) {
    loggedIn();
    // The block is set before the messages, so kotu's join and chat are dropped, yet kotu's
    // user_list is still applied.
    client.blockUser("kotu");
    for (
        const char* json : {
            R"({"type":"join","nickname":"b","is_verified":false})", // listed: line only
            R"({"type":"join","nickname":"oyuncu1"})",               // own: no line
            R"({"type":"join","nickname":"c","is_verified":true})",
            R"({"type":"join","nickname":"kotu"})",               // blocked: dropped
            R"({"type":"chat","nickname":"kotu","message":"x"})", // blocked: dropped
            R"({"type":"user_list","nickname":"kotu","user_list":[{"nickname":"c"},{"nickname":"kotu"},{"nickname":"c","is_verified":true},{"nickname":"d"}]})",
            R"({"type":"leave","nickname":"c"})", // listed twice
            R"({"type":"blocked_by","nickname":"d"})",
            R"({"type":"system_error","message":"bakım"})",
            R"({"type":"bilinmeyen","nickname":"z"})",
            R"({"type":"history","nickname":"e","message":"eski"})",
            R"({"type":"image","nickname":"e","image_data":"QUJD"})",
        }) {
        peer.send(json);
    }
    // The image is the last message sent, so once it shows, all earlier ones have been handled.
    ASSERT_TRUE(test::waitUntil([this] { return events.count("public: image e ") == 1; }));
    // mid(3) skips the login's three events. b is already listed, so its join gives only a line;
    // the own join gives nothing. c's join gives a line and a refresh, and the user_list gives one
    // refresh. c appears twice in that list, so its leave gives a line and two refreshes. The
    // unknown type gives nothing.
    EXPECT_EQ(events.events.mid(3),
              QStringList({"system: b sohbete katıldı.", // listed: the list stays as it is
                           "system: c sohbete katıldı.", "refresh", "refresh",
                           "system: c sohbetten ayrıldı.", "refresh", "refresh",
                           "system: 'd' tarafından engellendiğiniz için özel mesaj gönderilemedi.",
                           "system: Sunucu: bakım", "public: history e eski", "public: image e "}));
    // The user_list replaced the list, and both c entries went with the leave. The block does not
    // filter the list.
    EXPECT_EQ(listed(), QStringList({"kotu", "d"}));
}

TEST_F(ChatClientTest, JoinKeepsPlaceAndFlagOfAListedUser) {
    loggedIn();
    peer.send(R"({"type":"join","nickname":"b","is_verified":false})");
    peer.send(R"({"type":"join","nickname":"oyuncu1","is_verified":true})");
    // Sent last as a marker: once its line shows, the two joins before it have been handled.
    peer.send(R"({"type":"system_error","message":"son"})");
    ASSERT_TRUE(test::waitUntil([this] { return events.count("system: Sunucu: son") == 1; }));
    EXPECT_EQ(listed(), QStringList({"oyuncu1", "b+"}));
    EXPECT_EQ(events.count("refresh"), 1); // the login's list only
}

TEST_F(ChatClientTest, PrivateMessagesNameThePeerInTheOrderReceived) {
    loggedIn();
    // The second message is the own one to b, and it is still labelled with b, so the other side
    // is named each time.
    peer.send(R"({"type":"private_message","nickname":"b","target":"oyuncu1","message":"selam"})");
    peer.send(
        R"({"type":"private_message","nickname":"oyuncu1","target":"b","message":"sana da"})");
    peer.send(R"({"type":"private_message","nickname":"c","target":"oyuncu1","message":"x"})");
    ASSERT_TRUE(test::waitUntil([this] { return events.count("private: c x") == 1; }));
    EXPECT_EQ(events.events.filter("private: "),
              QStringList({"private: b selam", "private: b sana da", "private: c x"}));
}

TEST_F(ChatClientTest, ServerCloseAddsOneLineAndKeepsTheNickname) {
    loggedIn();
    peer.socket->close();
    ASSERT_TRUE(test::waitUntil([this] { return events.count("disconnected") == 1; }));
    EXPECT_EQ(events.count("system: Sunucu bağlantısı koptu."), 1);
    EXPECT_EQ(client.chatConn(), nullptr);
    // With no connection, send yields an empty result.
    EXPECT_FALSE(client.send(ChatMessage{}).has_value());
    // Only a failed login clears the nickname; the online list stays.
    EXPECT_EQ(client.userNickname(), "oyuncu1");
    EXPECT_EQ(listed(), QStringList({"oyuncu1", "b+"}));
    // A new login may follow.
    peer.received.clear();
    // The nickname left from the closed session does not stop a new login.
    startLogin("yeni");
    EXPECT_NE(client.chatConn(), nullptr);
}

TEST_F(ChatClientTest, MalformedMessageEndsTheConnection) {
    loggedIn();
    // A string timestamp is malformed. The connection ends on it, so the valid chat after it is
    // never shown.
    peer.send(R"({"type":"chat","timestamp":"5"})");
    peer.send(R"({"type":"chat","nickname":"x","message":"sonra"})");
    ASSERT_TRUE(test::waitUntil([this] { return events.count("disconnected") == 1; }));
    EXPECT_EQ(events.count("system: Sunucu bağlantısı koptu."), 1);
    EXPECT_EQ(events.count("public: chat x sonra"), 0);
    EXPECT_TRUE(test::waitUntil([this] {
        return peer.socket.isNull() || peer.socket->state() != QAbstractSocket::ConnectedState;
    }));
}

TEST_F(ChatClientTest, LongMessagesGoOutInFramesOf4096Bytes) {
    loggedIn();
    ChatMessage m;
    m.Type = "chat";
    m.Nickname = "oyuncu1";
    // 10,000 payload bytes plus the JSON envelope make the wire message longer than 8192 bytes, so
    // it takes three frames: 4096, 4096 and the remainder.
    m.Message = QByteArray(10000, 'x');
    const QByteArray wire = writeChatMessage(m);
    // Cleared so only this message's frames are counted; received already holds the login, hence
    // the wait for two entries.
    peer.frameSizes.clear();
    // Two layers are checked: send must yield a value, and that value must itself hold one.
    ASSERT_TRUE(client.send(m).value().has_value());
    ASSERT_TRUE(test::waitUntil([this] { return peer.received.size() == 2; }));
    EXPECT_EQ(peer.received.last(), wire);
    EXPECT_EQ(peer.frameSizes, QList<qsizetype>({4096, 4096, wire.size() - 8192}));
}

TEST_F(ChatClientTest, SecondLoginIsRefusedWhileConnected) {
    loggedIn();
    // Refused at once while a session exists, and the session is left as it was.
    EXPECT_FALSE(client.startChatConnection("ikinci", ""));
    EXPECT_EQ(client.userNickname(), "oyuncu1");
    EXPECT_NE(client.chatConn(), nullptr);
}

// Closing while the handshake or the login answer is awaited abandons the
// login without a word, and the next login goes through.
TEST_F(ChatClientTest, ClosingDuringTheLoginAbandonsIt) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QString real = client.chatServerHost();
    client.setChatServerHost(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
    ASSERT_TRUE(client.startChatConnection("a", ""));
    // Closing after the TCP accept falls inside the handshake, before any reply.
    ASSERT_TRUE(test::waitUntil([&silent] { return silent.hasPendingConnections(); }));
    client.closeChatConnection();
    EXPECT_EQ(client.state(), ChatClient::State::None);

    client.setChatServerHost(real);
    startLogin(); // the peer never answers
    client.closeChatConnection();
    EXPECT_EQ(client.state(), ChatClient::State::None);
    EXPECT_EQ(client.chatConn(), nullptr);
    // Closing while the login answer is pending also drops the peer's side of the socket.
    EXPECT_TRUE(test::waitUntil([this] {
        return peer.socket.isNull() || peer.socket->state() != QAbstractSocket::ConnectedState;
    }));

    peer.received.clear();
    loggedIn();
    // Neither abandoned login produced an error event.
    EXPECT_TRUE(events.errors.isEmpty());
    EXPECT_EQ(events.count("loggedIn"), 1);
}

// A message larger than the client takes in ends the connection as if it had
// been lost; the announced length alone is enough, nothing is held for it.
TEST_F(ChatClientTest, MessageOverTheCapIsALostConnection) {
    // The default cap is at least 64 MiB; here it is lowered to 1 MiB so the test sends less.
    EXPECT_GE(kMaxIncomingChatMessage, qint64(64) << 20);
    client.setMaxIncomingMessageSize(1 << 20);
    loggedIn();
    // 900 KiB is 921,600 bytes; with the envelope it stays under 1,048,576, so this message is
    // delivered.
    peer.send(R"({"type":"chat","nickname":"x","message":")" + QByteArray(900 << 10, 'a') +
              R"("})");
    ASSERT_TRUE(test::waitUntil(
        [this] { return events.count("public: chat x " + QString(900 << 10, 'a')) == 1; }));
    // The payload alone is 1,048,576 bytes, so with the envelope the message is over the cap.
    peer.send(R"({"type":"chat","nickname":"x","message":")" + QByteArray(1 << 20, 'b') + R"("})");
    ASSERT_TRUE(test::waitUntil([this] { return events.count("disconnected") == 1; }));
    EXPECT_EQ(events.count("system: Sunucu bağlantısı koptu."), 1);
    EXPECT_EQ(client.chatConn(), nullptr);
}
