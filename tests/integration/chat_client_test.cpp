// The chat login and receive loop against a scripted WebSocket peer on
// loopback.

#include "core/chat/chat_server_host.h"
#include "core/chat/chat_session.h"
#include "test_support.h"

#include <QPointer>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>
#include <thread>

using namespace bw;

namespace {

// Records what the login and the receive task report.
class Recorder : public ChatEventSink {
  public:
    void showError(const QString& text) override { add(errors, text); }
    void loggedIn() override { add(events, QStringLiteral("loggedIn")); }
    void addSystemMessage(const QString& text) override { add(events, "system: " + text); }
    void addPublicMessage(const ChatMessage& m) override {
        add(events, "public: " + QString::fromUtf8(m.Type + " " + m.Nickname + " " + m.Message));
    }
    void refreshUserList() override { add(events, QStringLiteral("refresh")); }
    void showPrivateChatWindow(const QByteArray& peer) override {
        add(events, "open: " + QString::fromUtf8(peer));
    }
    bool deliverPrivateMessage(const QByteArray& peer, const ChatMessage& m) override {
        std::lock_guard lock(mutex);
        ++deliveryLooks;
        if (!windowsOpen) {
            return false;
        }
        events << "deliver: " + QString::fromUtf8(peer + " " + m.Message);
        return true;
    }
    void connectionEnded() override { ended = true; }
    void connectionOpened(const std::shared_ptr<ChatConnection>& c) override { connection = c; }

    QStringList snapshot(const QStringList& list) {
        std::lock_guard lock(mutex);
        return list;
    }
    int count(const QString& event) {
        std::lock_guard lock(mutex);
        return int(events.count(event));
    }

    std::mutex mutex;
    QStringList errors;
    QStringList events;
    int deliveryLooks = 0;
    bool windowsOpen = true;
    std::atomic<bool> ended = false;
    std::weak_ptr<ChatConnection> connection;

  private:
    void add(QStringList& list, const QString& text) {
        std::lock_guard lock(mutex);
        list << text;
    }
};

class ChatClient : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        setChatServerHost(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            peer = server.nextPendingConnection();
            peer->setParent(&server);
            requestPath = peer->requestUrl().path();
            requestHeaders = peer->request().rawHeaderList();
            QObject::connect(peer, &QWebSocket::textMessageReceived,
                             [this](const QString& text) { received << text.toUtf8(); });
            QObject::connect(
                peer, &QWebSocket::textFrameReceived,
                [this](const QString& frame, bool) { frameSizes << frame.toUtf8().size(); });
        });
    }
    void TearDown() override {
        closeChatConnection();
        if (login.joinable()) {
            login.join();
        }
        // The receive task lets go of the connection last; waiting for that
        // keeps its teardown inside the test.
        EXPECT_TRUE(test::waitUntil([this] { return sink->connection.expired(); }));
    }

    void startLogin(const QByteArray& nick = "oyuncu1", const QByteArray& password = "") {
        login = std::thread(
            [this, nick, password] { startChatConnection(sink, nick, password, users); });
        ASSERT_TRUE(test::waitUntil([this] { return !received.isEmpty(); }));
    }
    void answer(const QByteArray& json) { peer->sendTextMessage(QString::fromUtf8(json)); }
    // Logs in with a "user_list" answer.
    void loggedIn() {
        startLogin();
        answer(
            R"({"type":"user_list","user_list":[{"nickname":"oyuncu1"},{"nickname":"b","is_verified":true}]})");
        ASSERT_TRUE(test::waitUntil([this] { return sink->count("refresh") == 1; }));
    }
    QStringList listed() {
        std::lock_guard lock(chatState().userStatusMutex);
        QStringList out;
        for (const QByteArray& name : users->userListData) {
            out << QString::fromUtf8(name) +
                       (chatState().userStatus.value(name) ? QStringLiteral("+") : QString());
        }
        return out;
    }

    QWebSocketServer server{QStringLiteral("peer"), QWebSocketServer::NonSecureMode};
    QPointer<QWebSocket> peer;
    QString requestPath;
    QList<QByteArray> requestHeaders;
    QList<QByteArray> received;
    QList<qsizetype> frameSizes;
    std::shared_ptr<Recorder> sink = std::make_shared<Recorder>();
    std::shared_ptr<OnlineUsers> users = std::make_shared<OnlineUsers>();
    std::thread login;
};

} // namespace

TEST_F(ChatClient, RefusedLoginShowsTheServerTextAndClearsTheSession) {
    startLogin("oyuncu1", " gizli");
    EXPECT_EQ(received.first(),
              R"({"type":"login","nickname":"oyuncu1","password":" gizli","timestamp":0})"
              "\n");
    EXPECT_EQ(requestPath, "/ws");
    for (const QByteArray& header : requestHeaders) {
        const QByteArray name = header.toLower();
        EXPECT_TRUE(name != "origin" && name != "sec-websocket-protocol" &&
                    name != "sec-websocket-extensions" && name != "cookie")
            << header.constData();
    }
    answer(R"({"type":"system_error","message":"Şifre hatalı."})");
    ASSERT_TRUE(test::waitUntil([this] { return !sink->snapshot(sink->errors).isEmpty(); }));
    login.join();
    EXPECT_EQ(sink->snapshot(sink->errors), QStringList{"Giriş Başarısız: Şifre hatalı."});
    EXPECT_EQ(chatState().chatConn(), nullptr);
    EXPECT_TRUE(chatState().userNickname().isEmpty());
    EXPECT_EQ(sink->count("loggedIn"), 0);
}

TEST_F(ChatClient, LoginFailuresShowTheirDialogs) {
    setChatServerHost(QString());
    startChatConnection(sink, "a", "", users);
    setChatServerHost(QStringLiteral("127.0.0.1:1"));
    startChatConnection(sink, "a", "", users);
    const QStringList errors = sink->snapshot(sink->errors);
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0], "Sohbet sunucu adresi bulunamadı");
    EXPECT_TRUE(errors[1].startsWith("Sohbete bağlanılamadı: ")) << errors[1].toStdString();

    // The server hangs up instead of answering.
    setChatServerHost(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    startLogin();
    peer->abort();
    login.join();
    EXPECT_TRUE(sink->snapshot(sink->errors).last().startsWith("Sunucudan yanıt alınamadı: "));
    EXPECT_EQ(chatState().chatConn(), nullptr);
}

TEST_F(ChatClient, UserListAnswerFillsTheListAfterTheConnectedLine) {
    loggedIn();
    EXPECT_EQ(sink->snapshot(sink->events),
              QStringList({"loggedIn", "system: Sohbete bağlandınız!", "refresh"}));
    EXPECT_EQ(listed(), QStringList({"oyuncu1", "b+"}));
    EXPECT_NE(chatState().chatConn(), nullptr);
    EXPECT_EQ(chatState().userNickname(), "oyuncu1");
}

TEST_F(ChatClient, ChatAsFirstAnswerIsASuccessNotShown) {
    startLogin();
    answer(R"({"type":"chat","nickname":"x","message":"ilk","timestamp":1})");
    answer(R"({"type":"chat","nickname":"x","message":"ikinci","timestamp":2})");
    ASSERT_TRUE(test::waitUntil([this] { return sink->count("public: chat x ikinci") == 1; }));
    EXPECT_EQ(sink->count("public: chat x ilk"), 0);
    EXPECT_EQ(sink->count("refresh"), 0);
}

TEST_F(ChatClient, DispatchesJoinLeaveUserListAndNotices) {
    loggedIn();
    chatState().blockUser("kotu");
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
        answer(json);
    }
    ASSERT_TRUE(test::waitUntil([this] { return sink->count("public: image e ") == 1; }));
    EXPECT_EQ(sink->snapshot(sink->events).mid(3),
              QStringList({"system: b sohbete katıldı.", "refresh", "refresh",
                           "system: c sohbete katıldı.", "refresh", "refresh",
                           "system: c sohbetten ayrıldı.", "refresh",
                           "system: 'd' tarafından engellendiğiniz için özel mesaj gönderilemedi.",
                           "system: Sunucu: bakım", "public: history e eski", "public: image e "}));
    EXPECT_EQ(listed(), QStringList({"kotu", "d"}));
}

TEST_F(ChatClient, JoinKeepsPlaceAndFlagOfAListedUser) {
    loggedIn();
    answer(R"({"type":"join","nickname":"b","is_verified":false})");
    answer(R"({"type":"join","nickname":"oyuncu1","is_verified":true})");
    ASSERT_TRUE(test::waitUntil([this] { return sink->count("refresh") == 3; }));
    EXPECT_EQ(listed(), QStringList({"oyuncu1", "b+"}));
}

TEST_F(ChatClient, PrivateMessagesGoToThePeerWindow) {
    loggedIn();
    answer(R"({"type":"private_message","nickname":"b","target":"oyuncu1","message":"selam"})");
    answer(R"({"type":"private_message","nickname":"oyuncu1","target":"b","message":"sana da"})");
    // Each message has a delivery task of its own, so they may land in either order.
    ASSERT_TRUE(test::waitUntil([this] {
        return sink->count("deliver: b sana da") == 1 && sink->count("deliver: b selam") == 1;
    }));
    EXPECT_TRUE(test::waitUntil([this] { return sink->count("open: b") == 2; }));

    // No window within ten looks: dropped.
    {
        std::lock_guard lock(sink->mutex);
        sink->windowsOpen = false;
        sink->deliveryLooks = 0;
    }
    answer(R"({"type":"private_message","nickname":"c","target":"oyuncu1","message":"x"})");
    ASSERT_TRUE(test::waitUntil([this] {
        std::lock_guard lock(sink->mutex);
        return sink->deliveryLooks == 10;
    }));
    QThread::msleep(250);
    std::lock_guard lock(sink->mutex);
    EXPECT_EQ(sink->deliveryLooks, 10);
}

TEST_F(ChatClient, ServerCloseAddsOneLineAndClearsTheConnection) {
    loggedIn();
    peer->close();
    ASSERT_TRUE(test::waitUntil([this] { return sink->ended.load(); }));
    EXPECT_EQ(sink->count("system: Sunucu bağlantısı koptu."), 1);
    EXPECT_EQ(chatState().chatConn(), nullptr);
    EXPECT_FALSE(sendOnChat(ChatMessage{}).has_value());
}

TEST_F(ChatClient, MalformedMessageEndsTheConnection) {
    loggedIn();
    answer(R"({"type":"chat","timestamp":"5"})");
    ASSERT_TRUE(test::waitUntil([this] { return sink->ended.load(); }));
    EXPECT_EQ(sink->count("system: Sunucu bağlantısı koptu."), 1);
    EXPECT_TRUE(test::waitUntil(
        [this] { return peer.isNull() || peer->state() != QAbstractSocket::ConnectedState; }));
}

TEST_F(ChatClient, LongMessagesGoOutInFramesOf4096Bytes) {
    loggedIn();
    ChatMessage m;
    m.Type = "chat";
    m.Nickname = "oyuncu1";
    m.Message = QByteArray(10000, 'x');
    const QByteArray wire = writeChatMessage(m);
    frameSizes.clear();
    ASSERT_TRUE(sendOnChat(m).value().has_value());
    ASSERT_TRUE(test::waitUntil([this] { return received.size() == 2; }));
    EXPECT_EQ(received.last(), wire);
    EXPECT_EQ(frameSizes, QList<qsizetype>({4096, 4096, wire.size() - 8192}));
}

TEST_F(ChatClient, SecondLoginIsRefusedWhileConnected) {
    loggedIn();
    startChatConnection(sink, "ikinci", "", users);
    EXPECT_EQ(sink->snapshot(sink->errors),
              QStringList{"Sohbete bağlanılamadı: sohbet bağlantısı zaten açık"});
    EXPECT_EQ(chatState().userNickname(), "oyuncu1");
}

TEST_F(ChatClient, SendersFromManyThreadsNeverInterleave) {
    loggedIn();
    std::vector<std::thread> senders;
    std::atomic<int> failures = 0;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([t, &failures] {
            for (int i = 0; i < 5; ++i) {
                ChatMessage m;
                m.Type = "chat";
                m.Message = QByteArray(5000 + t, char('a' + t));
                if (!sendOnChat(m).value().has_value()) {
                    ++failures;
                }
            }
        });
    }
    ASSERT_TRUE(test::waitUntil([this] { return received.size() == 21; }, 10000));
    for (auto& s : senders) {
        s.join();
    }
    EXPECT_EQ(failures, 0);
    for (const QByteArray& body : received.mid(1)) {
        ASSERT_TRUE(readChatMessage(body).has_value());
    }
}
