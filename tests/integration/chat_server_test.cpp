// The chat server of brambleway-server, spoken to with the launcher's own
// connection and wire format.

#include "blocking_chat_connection.h"
#include "test_support.h"

#include <QProcess>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace bw;

namespace {

ChatMessage message(QByteArray type, QByteArray nickname = {}) {
    ChatMessage m;
    m.Type = std::move(type);
    m.Nickname = std::move(nickname);
    return m;
}

class ChatServer : public testing::Test {
  protected:
    void start(const QStringList& extra = {}) {
        server = std::make_unique<test::ServerProcess>(
            folder.path(), QStringList{"--chat-users", folder.path() + "/users.json"} + extra);
        ASSERT_TRUE(server->ok());
        host = QStringLiteral("127.0.0.1:%1").arg(server->port("chat"));
    }
    std::shared_ptr<ChatConnection> dial() {
        auto connection = ChatConnection::dial(host, std::chrono::seconds(5));
        EXPECT_TRUE(connection.has_value());
        return connection ? *connection : nullptr;
    }
    // Logs in and returns the first answer.
    ChatMessage login(const std::shared_ptr<ChatConnection>& c, const QByteArray& nick,
                      const QByteArray& password = {}) {
        ChatMessage m = message("login", nick);
        m.Password = password;
        EXPECT_TRUE(c->send(m).has_value());
        auto answer = c->read();
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(ChatMessage{});
    }
    // The next message whose type is not one of skip.
    ChatMessage next(const std::shared_ptr<ChatConnection>& c) {
        auto m = c->read();
        EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message.toStdString());
        return m.value_or(ChatMessage{});
    }
    void addUser(const QString& name, const QByteArray& password, bool verified) {
        QProcess tool;
        QStringList args{"user", "add", name, "--chat-users", folder.path() + "/users.json"};
        if (verified) {
            args << "--verified";
        }
        tool.start(test::binPath("brambleway-server"), args);
        tool.write(password + "\n");
        tool.closeWriteChannel();
        ASSERT_TRUE(tool.waitForFinished(10000));
        ASSERT_EQ(tool.exitCode(), 0);
    }

    test::TempGameFolder folder;
    std::unique_ptr<test::ServerProcess> server;
    QString host;
};

} // namespace

TEST_F(ChatServer, TwoClientsChatAndSeeEachOther) {
    start();
    auto a = dial();
    const ChatMessage first = login(a, " ayse ");
    EXPECT_EQ(first.Type, "user_list");
    EXPECT_EQ(first.UserList, QList<UserInfo>({{"ayse", false}}));

    auto b = dial();
    EXPECT_EQ(login(b, "bora").UserList, QList<UserInfo>({{"ayse", false}, {"bora", false}}));
    const ChatMessage join = next(a);
    EXPECT_EQ(join.Type, "join");
    EXPECT_EQ(join.Nickname, "bora");

    ChatMessage chat = message("chat", "başkası"); // the server uses the logged-in name
    chat.Message = "merhaba <b>";
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(b->send(chat).has_value());
    for (const auto& c : {a, b}) {
        const ChatMessage echo = next(c);
        EXPECT_EQ(echo.Type, "chat");
        EXPECT_EQ(echo.Nickname, "bora");
        EXPECT_EQ(echo.Message, "merhaba <b>");
        EXPECT_GE(echo.Timestamp, before);
    }

    ChatMessage image = message("image", "bora");
    image.ImageData = "iVBORw0KGgo=";
    image.ImageFormat = "png";
    ASSERT_TRUE(b->send(image).has_value());
    const ChatMessage picture = next(a);
    EXPECT_EQ(picture.Type, "image");
    EXPECT_EQ(picture.ImageData, image.ImageData);
    EXPECT_EQ(next(b).Type, "image");

    // Private: to both parties, unless the recipient blocked the sender.
    ChatMessage pm = message("private_message", "bora");
    pm.Target = "ayse";
    pm.Message = "gizli";
    ASSERT_TRUE(b->send(pm).has_value());
    for (const auto& c : {a, b}) {
        const ChatMessage got = next(c);
        EXPECT_EQ(got.Type, "private_message");
        EXPECT_EQ(got.Nickname, "bora");
        EXPECT_EQ(got.Target, "ayse");
    }
    ChatMessage block = message("block");
    block.Target = "bora";
    ASSERT_TRUE(a->send(block).has_value());
    // The server reads each connection in order: once b has a's next line,
    // the block has been taken.
    ChatMessage after = message("chat", "ayse");
    after.Message = "engelledim";
    ASSERT_TRUE(a->send(after).has_value());
    EXPECT_EQ(next(a).Message, "engelledim");
    EXPECT_EQ(next(b).Message, "engelledim");
    ASSERT_TRUE(b->send(pm).has_value());
    const ChatMessage refused = next(b);
    EXPECT_EQ(refused.Type, "blocked_by");
    EXPECT_EQ(refused.Nickname, "ayse");

    // Taken nickname.
    auto c = dial();
    const ChatMessage taken = login(c, "ayse");
    EXPECT_EQ(taken.Type, "system_error");

    b->close();
    const ChatMessage leave = next(a);
    EXPECT_EQ(leave.Type, "leave");
    EXPECT_EQ(leave.Nickname, "bora");
    a->close();
}

TEST_F(ChatServer, SendsTheLastFiftyMessagesAsHistory) {
    start();
    auto a = dial();
    login(a, "a");
    for (int i = 0; i < 55; ++i) {
        ChatMessage chat = message("chat", "a");
        chat.Message = QByteArray::number(i);
        ASSERT_TRUE(a->send(chat).has_value());
        next(a);
    }
    auto b = dial();
    EXPECT_EQ(login(b, "b").Type, "user_list");
    for (int i = 5; i < 55; ++i) {
        const ChatMessage old = next(b);
        ASSERT_EQ(old.Type, "history");
        EXPECT_EQ(old.Message, QByteArray::number(i));
        EXPECT_EQ(old.Nickname, "a");
    }
    ChatMessage chat = message("chat", "b");
    chat.Message = "yeni";
    ASSERT_TRUE(b->send(chat).has_value());
    EXPECT_EQ(next(b).Message, "yeni"); // nothing more of the history came before it
}

TEST_F(ChatServer, PasswordsAndVerifiedUsersFromTheUsersFile) {
    addUser("yonetici", "doğru şifre", true);
    addUser("acik", "", true);
    const QByteArray file = folder.read("users.json");
    EXPECT_FALSE(file.contains("doğru")); // only the salted hash is stored
    EXPECT_TRUE(file.contains("pbkdf2-sha256$"));
    start();

    for (const QByteArray& wrong : {QByteArray(), QByteArray("yanlış")}) {
        auto c = dial();
        const ChatMessage refused = login(c, "yonetici", wrong);
        EXPECT_EQ(refused.Type, "system_error");
        EXPECT_EQ(refused.Message, "Şifre hatalı.");
    }
    auto empty = dial();
    EXPECT_EQ(login(empty, "   ").Type, "system_error");

    auto admin = dial();
    EXPECT_EQ(login(admin, "yonetici", "doğru şifre").UserList,
              QList<UserInfo>({{"yonetici", true}}));
    auto open = dial();
    EXPECT_EQ(login(open, "acik").UserList, QList<UserInfo>({{"yonetici", true}, {"acik", true}}));
    const ChatMessage join = next(admin);
    EXPECT_EQ(join.Nickname, "acik");
    EXPECT_TRUE(join.IsVerified);
}

TEST_F(ChatServer, BadClientsDoNotTakeItDown) {
    start({"--chat-max-message", "65536"});
    auto a = dial();
    login(a, "a");

    // Invalid JSON and wrong kinds are answered, the connection stays.
    auto bad = dial();
    ASSERT_TRUE(bad->sendBytes("{not json").has_value());
    EXPECT_EQ(next(bad).Type, "system_error");
    ASSERT_TRUE(bad->sendBytes(R"({"type":"login","nickname":5})").has_value());
    EXPECT_EQ(next(bad).Type, "system_error");
    ASSERT_TRUE(bad->sendBytes(R"({"type":"chat","message":"izinsiz"})").has_value());
    EXPECT_EQ(next(bad).Type, "system_error");

    // Too large: only that client is dropped.
    auto huge = dial();
    login(huge, "huge");
    EXPECT_EQ(next(a).Type, "join");
    ChatMessage big = message("chat", "huge");
    big.Message = QByteArray(100000, 'x');
    (void)huge->send(big);
    EXPECT_FALSE(huge->read().has_value());
    EXPECT_EQ(next(a).Type, "leave");

    // Abrupt disconnects, mid-handshake and mid-frame.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, server->port("chat"));
    ASSERT_TRUE(raw.waitForConnected(5000));
    raw.write("GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n");
    raw.waitForBytesWritten(1000);
    raw.abort();

    ChatMessage chat = message("chat", "a");
    chat.Message = "hâlâ ayakta";
    ASSERT_TRUE(a->send(chat).has_value());
    EXPECT_EQ(next(a).Message, "hâlâ ayakta");
}

TEST_F(ChatServer, TerminalClientChatsWithPasswordFromAFile) {
    addUser("cli", "parola123", true);
    start();
    folder.write("pw.txt", "parola123\n");
    auto watcher = dial();
    login(watcher, "izleyici");

    QProcess cli;
    cli.start(test::binPath("brambleway-cli"), {"chat", "--nick", "cli", "--password-file",
                                                folder.path() + "/pw.txt", "--host", host});
    ASSERT_TRUE(cli.waitForStarted(5000));
    EXPECT_EQ(next(watcher).Type, "join");
    cli.write("merhaba\x1b[2J dünya\n/pm izleyici gizli söz\n");
    ASSERT_TRUE(cli.waitForBytesWritten(5000));
    const ChatMessage chat = next(watcher);
    EXPECT_EQ(chat.Type, "chat");
    EXPECT_EQ(chat.Nickname, "cli");
    const ChatMessage pm = next(watcher);
    EXPECT_EQ(pm.Type, "private_message");
    EXPECT_EQ(pm.Message, "gizli söz");

    QByteArray output;
    ASSERT_TRUE(test::waitUntil([&] {
        output += cli.readAllStandardOutput();
        return output.contains("(özel) cli → izleyici: gizli söz");
    }));
    cli.closeWriteChannel();
    ASSERT_TRUE(cli.waitForFinished(5000));
    output += cli.readAllStandardOutput();
    EXPECT_EQ(cli.exitCode(), 0);
    const QString text = QString::fromUtf8(output);
    EXPECT_TRUE(text.contains("* Aktif Kullanıcılar: izleyici, cli ✓")) << text.toStdString();
    EXPECT_TRUE(text.contains("cli: merhaba [2J dünya")) << text.toStdString(); // no escape
    EXPECT_FALSE(output.contains('\x1b'));
    EXPECT_FALSE(output.contains("parola123"));
}
