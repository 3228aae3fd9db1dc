// The chat server of brambleway-server, spoken to with the launcher's own
// connection and wire format.

#include "blocking_chat_connection.h"
#include "test_support.h"
#include "websocket_frames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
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
    start({"--chat-burst", "100"});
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
    start({"--chat-max-image", "65536", "--chat-max-text", "1000"});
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

    // Larger than any message the server takes: only that client is dropped.
    auto huge = dial();
    login(huge, "huge");
    EXPECT_EQ(next(a).Type, "join");
    ChatMessage big = message("image", "huge");
    big.ImageData = QByteArray(100000, 'x');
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

// ---- Hostile clients ------------------------------------------------------

namespace {

// A WebSocket client by hand, for clients that misbehave below the message
// level: it does the handshake and then reads only when told to.
struct RawClient {
    QTcpSocket socket;
    bool open(quint16 port, const QHostAddress& from = QHostAddress::LocalHost) {
        if (from != QHostAddress::LocalHost && !socket.bind(from)) {
            return false;
        }
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000)) {
            return false;
        }
        socket.write("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\n\r\n");
        QByteArray answer;
        while (!answer.contains("\r\n\r\n")) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(5000)) {
                return false;
            }
            answer += socket.read(1); // no further than the handshake's end
        }
        return answer.startsWith("HTTP/1.1 101");
    }
    void send(const QByteArray& payload) {
        socket.write(test::maskedTextFrame(payload));
        socket.flush(); // the test may block in a read next, without an event loop
    }
    // The next frame from the server: its opcode and payload; opcode -1
    // when none came within timeoutMs.
    std::pair<int, QByteArray> readFrame(int timeoutMs = 20000) {
        const auto take = [&](qint64 n) {
            while (socket.bytesAvailable() < n) {
                if (!socket.waitForReadyRead(timeoutMs)) {
                    return QByteArray();
                }
            }
            return socket.read(n);
        };
        const QByteArray start = take(2);
        if (start.size() < 2) {
            return {-1, {}};
        }
        quint64 length = quint8(start[1]) & 0x7F;
        if (length >= 126) {
            const QByteArray extended = take(length == 126 ? 2 : 8);
            length = 0;
            for (const char c : extended) {
                length = length << 8 | quint8(c);
            }
        }
        return {quint8(start[0]) & 0x0F, take(qint64(length))};
    }
    // Whether the server has closed the connection (within timeoutMs).
    bool closedWithin(int timeoutMs) {
        socket.setReadBufferSize(0); // read what is left, up to the close
        return test::waitUntil(
            [&] {
                socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
    }
};

ChatMessage text(const QByteArray& type, const QByteArray& body, const QByteArray& target = {}) {
    ChatMessage m = message(type);
    m.Message = body;
    m.Target = target;
    return m;
}

} // namespace

TEST_F(ChatServer, MessagesOverTheirLimitsAreRefusedAndTheConnectionStays) {
    start({"--chat-max-text", "100", "--chat-max-image", "2000", "--chat-max-blocks", "2",
           "--chat-history-bytes", "250", "--chat-burst", "100", "--chat-byte-rate", "1000000000"});
    auto a = dial();
    login(a, "a");
    auto b = dial();
    login(b, "b");
    next(a); // b's join

    ChatMessage image = message("image");
    image.ImageData = QByteArray(2001, 'A');
    ChatMessage privateImage = image;
    privateImage.Type = "private_message";
    privateImage.Target = "b";
    ChatMessage block = message("block");
    const struct {
        const char* what;
        ChatMessage message;
        const char* reason;
    } cases[] = {
        {"long text", text("chat", QByteArray(101, 'x')), "Mesaj çok uzun"},
        {"long private text", text("private_message", QByteArray(101, 'x'), "b"), "Mesaj çok uzun"},
        {"large picture", image, "Resim çok büyük"},
        {"large private picture", privateImage, "Resim çok büyük"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(a->send(c.message).has_value()) << c.what;
        const ChatMessage refused = next(a);
        EXPECT_EQ(refused.Type, "system_error") << c.what;
        EXPECT_TRUE(refused.Message.startsWith(c.reason)) << c.what << refused.Message.data();
    }
    // Three blocks with room for two; a 4 KiB nickname is no nickname.
    for (const QByteArray& target :
         {QByteArray("x"), QByteArray("y"), QByteArray("z"), QByteArray(4096, 'n')}) {
        block.Target = target;
        ASSERT_TRUE(a->send(block).has_value());
    }
    EXPECT_TRUE(next(a).Message.startsWith("Engel listeniz dolu"));
    const ChatMessage tooLong = next(a);
    EXPECT_TRUE(tooLong.Message.startsWith("Engellenecek nickname çok uzun"))
        << tooLong.Message.data();

    // Texts at the limit go through, and b saw none of the refused ones.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(a->send(text("chat", QByteArray(100, char('0' + i)))).has_value());
        EXPECT_EQ(next(a).Message, QByteArray(100, char('0' + i)));
        const ChatMessage seen = next(b);
        EXPECT_EQ(seen.Type, "chat");
        EXPECT_EQ(seen.Message, QByteArray(100, char('0' + i)));
    }
    // The history keeps what fits in 250 bytes: the last two texts.
    auto c = dial();
    login(c, "c");
    EXPECT_EQ(next(c).Message, QByteArray(100, '2'));
    EXPECT_EQ(next(c).Message, QByteArray(100, '3'));
    ASSERT_TRUE(c->send(text("chat", "son")).has_value());
    EXPECT_EQ(next(c).Message, "son");
}

// A client other than the launcher sends each message as one frame, however
// large: each is handled (relayed, or refused with its reason) while the
// server still reads one chunk per turn; one over the largest message
// closes the connection with 1009.
TEST_F(ChatServer, MessagesInOneLargeFrameAreHandled) {
    start();
    RawClient raw;
    ASSERT_TRUE(raw.open(server->port("chat")));
    raw.send(writeChatMessage(message("login", "cerceve")));
    EXPECT_EQ(readChatMessage(raw.readFrame().second)->Type, "user_list");
    auto other = dial();
    login(other, "izleyen");
    EXPECT_EQ(readChatMessage(raw.readFrame().second)->Type, "join");

    for (const qsizetype size : {66000, 200000, 6 * 1024 * 1024}) {
        ChatMessage picture = message("image");
        picture.ImageData = QByteArray(size, 'Q');
        picture.ImageFormat = "png";
        raw.send(writeChatMessage(picture));
        const auto echo = readChatMessage(raw.readFrame().second);
        ASSERT_TRUE(echo.has_value()) << size;
        EXPECT_EQ(echo->Type, "image") << size;
        EXPECT_EQ(echo->ImageData.size(), size);
        EXPECT_EQ(next(other).ImageData.size(), size);
    }
    raw.send(writeChatMessage(text("chat", QByteArray(66000, 'u'))));
    const auto refused = readChatMessage(raw.readFrame().second);
    EXPECT_EQ(refused->Type, "system_error");
    EXPECT_TRUE(refused->Message.startsWith("Mesaj çok uzun"));
    raw.send(writeChatMessage(text("chat", "hala burada")));
    EXPECT_EQ(readChatMessage(raw.readFrame().second)->Message, "hala burada");
    EXPECT_EQ(next(other).Message, "hala burada");

    // A frame announced over the largest message: closed with 1009 unread.
    const QByteArray huge = test::maskedTextFrame(QByteArray(40 * 1024 * 1024, ' '));
    raw.socket.write(huge.left(14));
    raw.socket.flush();
    const auto [opcode, payload] = raw.readFrame();
    EXPECT_EQ(opcode, 0x8);
    ASSERT_GE(payload.size(), 2);
    EXPECT_EQ(quint8(payload[0]) << 8 | quint8(payload[1]), 1009);
}

TEST_F(ChatServer, AClientThatDoesNotReadIsDroppedWhileTheOthersGetEverything) {
    // Room for a few pictures in the sender's byte bucket, refilled faster
    // than any loop sends, so that none of them is refused as too fast.
    start({"--chat-max-image", "400000", "--chat-max-unsent", "200000", "--chat-byte-rate",
           "1000000000000", "--chat-rate", "10000", "--chat-burst", "10000"});
    auto reader = dial();
    login(reader, "okuyan");
    RawClient silent;
    ASSERT_TRUE(silent.open(server->port("chat")));
    silent.socket.setReadBufferSize(1); // reads nothing further
    silent.send(R"({"type":"login","nickname":"sessiz","timestamp":0})");
    EXPECT_EQ(next(reader).Nickname, "sessiz");

    auto sender = dial();
    login(sender, "gonderen");
    next(reader);
    ChatMessage picture = message("image");
    picture.ImageData = QByteArray(60000, 'A');
    int received = 0;
    bool sawLeave = false;
    for (int i = 0; i < 400 && !sawLeave; ++i) {
        ASSERT_TRUE(sender->send(picture).has_value());
        ChatMessage own = next(sender);
        if (own.Type == "leave") { // the silent client's, which the sender sees too
            own = next(sender);
        }
        ASSERT_EQ(own.Type, "image");
        const ChatMessage got = next(reader);
        if (got.Type == "leave") {
            EXPECT_EQ(got.Nickname, "sessiz");
            sawLeave = true;
            EXPECT_EQ(next(reader).Type, "image");
        }
        ++received;
    }
    EXPECT_TRUE(sawLeave) << "the silent client was never dropped";
    EXPECT_TRUE(silent.closedWithin(5000));
}

TEST_F(ChatServer, AFloodIsAnsweredThenCutOffAndOthersAreServed) {
    start({"--chat-rate", "1", "--chat-burst", "5", "--chat-flood", "10"});
    auto bystander = dial();
    login(bystander, "seyirci");
    auto flood = dial();
    login(flood, "sel"); // takes one of the five
    next(bystander);
    for (int i = 0; i < 200; ++i) {
        (void)flood->send(text("chat", "x"));
    }
    int echoes = 0, warnings = 0;
    QByteArray last;
    while (auto m = flood->read()) {
        echoes += m->Type == "chat";
        warnings += m->Type == "system_error";
        last = m->Message;
    }
    EXPECT_GE(echoes, 4);
    EXPECT_LE(echoes, 6);
    EXPECT_EQ(warnings, 11); // ten "too fast", then the cut-off
    EXPECT_EQ(last, "Çok fazla mesaj gönderdiniz; bağlantınız kesildi.");
    for (int i = 0; i < echoes; ++i) {
        EXPECT_EQ(next(bystander).Type, "chat");
    }
    EXPECT_EQ(next(bystander).Type, "leave");
    ASSERT_TRUE(bystander->send(text("chat", "sakin")).has_value());
    EXPECT_EQ(next(bystander).Message, "sakin");
}

TEST_F(ChatServer, SilentConnectionsTimeOutAndOneAddressHasACap) {
    start({"--chat-handshake-timeout", "500", "--chat-login-timeout", "500",
           "--chat-max-per-address", "3"});
    const quint16 port = server->port("chat");
    // Not a byte, half a handshake, a handshake without a login.
    QTcpSocket quiet, half;
    quiet.connectToHost(QHostAddress::LocalHost, port);
    half.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(quiet.waitForConnected(5000) && half.waitForConnected(5000));
    half.write("GET /ws HTTP/1.1\r\nHost: x\r\n");
    RawClient noLogin;
    ASSERT_TRUE(noLogin.open(port));
    // A fourth connection from the same address is closed at once.
    QTcpSocket fourth;
    fourth.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(fourth.waitForConnected(5000));
    EXPECT_TRUE(test::waitUntil(
        [&] {
            fourth.readAll();
            return fourth.state() == QAbstractSocket::UnconnectedState;
        },
        3000));
    for (QTcpSocket* s : {&quiet, &half, &noLogin.socket}) {
        EXPECT_TRUE(test::waitUntil(
            [&] {
                s->readAll();
                return s->state() == QAbstractSocket::UnconnectedState;
            },
            5000));
    }
    // Their room is free again, also after many clients have come and gone,
    // and another address has room of its own.
    for (int i = 0; i < 6; ++i) {
        auto passing = dial();
        ASSERT_TRUE(passing);
        EXPECT_EQ(login(passing, "gecen" + QByteArray::number(i)).Type, "user_list");
        passing->close();
    }
    auto c = dial();
    ASSERT_TRUE(c);
    EXPECT_EQ(login(c, "yeni").Type, "user_list");
    RawClient other;
    ASSERT_TRUE(other.open(port, QHostAddress("127.0.0.2")));
}

TEST_F(ChatServer, OutOfDescriptorsItWaitsWithoutSpinningAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
    // UBSan's type check needs a descriptor of its own (a pipe, to see
    // whether memory can be read): out of descriptors it reports sound
    // objects as invalid ("object has invalid vptr", "memory cannot be
    // printed", seen on a QDebug's stream as well). The normal build runs
    // this case.
    GTEST_SKIP() << "the sanitizers' own checks need descriptors this case takes away";
#endif
    // The server under a limit of 40 descriptors (soft and hard).
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setWorkingDirectory(folder.path()); // no users file there
    process.start("/bin/sh",
                  {"-c", "ulimit -n 40 && exec \"$0\" \"$@\"", test::binPath("brambleway-server"),
                   "--root", folder.path(), "--http-port", "0", "--login-port", "0", "--chat-port",
                   "0", "--chat-max-per-address", "1000"});
    QByteArray out;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            out += process.readAllStandardOutput();
            return out.contains("chat listening");
        },
        10000));
    const quint16 port = quint16(QRegularExpression("chat listening on [^:]+:(\\d+)")
                                     .match(QString::fromUtf8(out))
                                     .captured(1)
                                     .toUInt());
    // A first client in and out: the server has met the ordinary "nothing
    // more waiting" before it runs out of descriptors.
    {
        auto first =
            ChatConnection::dial(QStringLiteral("127.0.0.1:%1").arg(port), std::chrono::seconds(5));
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(login(*first, "ilk").Type, "user_list");
    }
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < 60; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    test::waitUntil([&] { return false; }, 500);
    const auto cpuTicks = [&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
        stat.open(QIODevice::ReadOnly);
        const QList<QByteArray> fields = stat.readAll().split(')').last().split(' ');
        return fields.value(12).toLongLong() + fields.value(13).toLongLong(); // utime + stime
    };
    // Over two seconds a spinning server burns close to 200 ticks (100 a
    // second on one core); a waiting one next to nothing.
    const qint64 before = cpuTicks();
    test::waitUntil([&] { return false; }, 2000);
    const qint64 spent = cpuTicks() - before;
    RecordProperty("server_cpu_ticks_in_2s", int(spent));
    EXPECT_LT(spent, 40);

    sockets.clear();
    auto c =
        ChatConnection::dial(QStringLiteral("127.0.0.1:%1").arg(port), std::chrono::seconds(5));
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(login(*c, "sonunda").Type, "user_list");
    process.kill();
    process.waitForFinished(5000);
}

TEST_F(ChatServer, WrongPasswordsSlowDownThenLockTheName) {
    addUser("yonetici", "doğru", true);
    addUser("diger", "parola", false);
    start({"--chat-lock-after", "3", "--chat-lock-seconds", "600"});
    for (int i = 0; i < 3; ++i) {
        auto c = dial();
        const ChatMessage refused = login(c, "yonetici", "yanlış");
        EXPECT_EQ(refused.Type, "system_error");
        EXPECT_EQ(refused.Message, i < 2 ? QByteArray("Şifre hatalı.")
                                         : QByteArray("Çok fazla hatalı şifre denendi; bu "
                                                      "nickname ya da adres geçici olarak "
                                                      "kilitlendi. 10 dakika sonra yeniden "
                                                      "deneyin."));
    }
    // Locked: also the right password, from this address also for other names.
    auto right = dial();
    EXPECT_TRUE(login(right, "yonetici", "doğru").Message.startsWith("Çok fazla hatalı şifre"));
    auto other = dial();
    EXPECT_TRUE(login(other, "diger", "parola").Message.startsWith("Çok fazla hatalı şifre"));
    // A name nobody registered logs in, whatever the password.
    auto free = dial();
    EXPECT_EQ(login(free, "misafir", "herhangi").Type, "user_list");
}

TEST_F(ChatServer, AbandonedPasswordChecksAreSkipped) {
    addUser("yonetici", "doğru", true);
    start({"--chat-password-queue", "1000", "--chat-max-per-address", "1000"});
    const quint16 port = server->port("chat");
    // 200 logins that leave before their answer: checked one by one they
    // would keep the server busy for half a minute.
    std::vector<std::unique_ptr<RawClient>> gone;
    for (int i = 0; i < 200; ++i) {
        gone.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(gone.back()->open(port));
        gone.back()->send(R"({"type":"login","nickname":"misafir)" + QByteArray::number(i) +
                          R"(","password":"x","timestamp":0})");
        gone.back()->socket.flush();
    }
    gone.clear();
    QElapsedTimer timer;
    timer.start();
    auto admin = dial();
    EXPECT_EQ(login(admin, "yonetici", "doğru").Type, "user_list");
    EXPECT_LT(timer.elapsed(), 10000);
}

TEST_F(ChatServer, AUsersFileThatCannotBeUsedStopsTheServerAndTheTool) {
    const struct {
        const char* what;
        const char* content; // nullptr: a directory
    } cases[] = {
        {"empty", ""},
        {"cut off", R"({"users":[{"nickname":"yonetici","password":"pbkdf2-sha256$1$)"},
        {"not a list", R"({"users":{}})"},
        {"entry without a nickname", R"({"users":[{"verified":true}]})"},
        {"password that is no hash", R"({"users":[{"nickname":"a","password":"açık"}]})"},
        {"a directory", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString name = QStringLiteral("users%1.json").arg(n++);
        if (c.content) {
            folder.write(name, c.content);
        } else {
            QDir(folder.path()).mkdir(name);
        }
        QProcess process;
        process.start(test::binPath("brambleway-server"),
                      {"--root", folder.path(), "--http-port", "0", "--login-port", "0",
                       "--chat-port", "0", "--chat-users", folder.path() + "/" + name});
        ASSERT_TRUE(process.waitForFinished(10000)) << c.what;
        EXPECT_EQ(process.exitCode(), 1) << c.what;
        EXPECT_TRUE(process.readAllStandardError().contains("cannot use the chat users file"))
            << c.what;

        QProcess tool;
        tool.start(test::binPath("brambleway-server"),
                   {"user", "add", "yeni", "--chat-users", folder.path() + "/" + name});
        tool.write("parola\n");
        tool.closeWriteChannel();
        ASSERT_TRUE(tool.waitForFinished(10000));
        EXPECT_EQ(tool.exitCode(), 1) << c.what;
        if (c.content) {
            EXPECT_EQ(folder.read(name), QByteArray(c.content)) << c.what;
        }
    }
    // A missing file given by name is refused; the default one may be missing.
    QProcess named;
    named.start(test::binPath("brambleway-server"),
                {"--root", folder.path(), "--http-port", "0", "--login-port", "0", "--chat-port",
                 "0", "--chat-users", folder.path() + "/yok.json"});
    ASSERT_TRUE(named.waitForFinished(10000));
    EXPECT_EQ(named.exitCode(), 1);
    test::ServerProcess byDefault(folder.path()); // the working directory is the folder
    EXPECT_TRUE(byDefault.ok());
}

TEST_F(ChatServer, NicknamesThatHideOrImitateAreRefused) {
    addUser("yonetici", "doğru", true);
    start();
    auto ayse = dial();
    login(ayse, "Ayse");
    const struct {
        const char* nickname;
        const char* reason; // nullptr: accepted
    } cases[] = {
        {"Yonetici", "kayıtlı bir kullanıcınınkine çok benziyor"},
        {"yonetıcı", "kayıtlı bir kullanıcınınkine çok benziyor"},
        {"YONETİCİ", "kayıtlı bir kullanıcınınkine çok benziyor"},
        {"Ауѕе", "çevrimiçi bir kullanıcınınkine çok benziyor"}, // all Cyrillic
        {"yonеtici", "farklı alfabelerin"},                      // one Cyrillic е
        {"AYSE", "çevrimiçi bir kullanıcınınkine çok benziyor"},
        {"ayse", "çevrimiçi bir kullanıcınınkine çok benziyor"},
        {"\xe2\x80\x8b", "görünmeyen"},   // a zero-width space alone
        {"ab\xe2\x80\x8b", "görünmeyen"}, // ... or after letters
        {"a\xe2\x80\xae"
         "b",
         "görünmeyen"}, // right-to-left override
        {"a\x01"
         "b",
         "görünmeyen"}, // control character
        {"a\xe2\x80\xa8"
         "b",
         "görünmeyen"},                   // line separator
        {"ab\xef\xb8\x8f", "görünmeyen"}, // variation selector
        {"abcdefghijklmnopqrstuvwxyz1234567", "en fazla 32 karakter"},
        {"ğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğ", "en fazla"},
        {"Ayşe", nullptr},
        {"Gökçe Işık", nullptr},
    };
    for (const auto& c : cases) {
        auto conn = dial();
        const ChatMessage answer = login(conn, c.nickname);
        if (c.reason) {
            EXPECT_EQ(answer.Type, "system_error") << c.nickname;
            EXPECT_TRUE(QString::fromUtf8(answer.Message).contains(QString::fromUtf8(c.reason)))
                << c.nickname << " → " << answer.Message.toStdString();
        } else {
            EXPECT_EQ(answer.Type, "user_list") << c.nickname << " → " << answer.Message.data();
        }
    }
    // The registered name itself logs in with its password.
    auto admin = dial();
    EXPECT_EQ(login(admin, "yonetici", "doğru").Type, "user_list");
}
