// The picture senders against a scripted WebSocket peer and against the chat
// server of brambleway-server, with real files.

#include "core/chat/chat_connection.h"
#include "core/chat/chat_session.h"
#include "core/chat/image_messages.h"
#include "stderr_capture.h"
#include "test_support.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QWebSocket>
#include <QWebSocketServer>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace bw;

namespace {

class ImageSenders : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            peer = server.nextPendingConnection();
            peer->setParent(&server);
            QObject::connect(peer, &QWebSocket::textMessageReceived,
                             [this](const QString& text) { received << text.toUtf8(); });
        });
    }
    void TearDown() override { closeChatConnection(); }

    // Runs fn in a task of its own, as the windows run the senders, while
    // this thread keeps serving the peer.
    template <typename Fn> auto inTask(Fn fn) {
        auto done = std::async(std::launch::async, fn);
        EXPECT_TRUE(test::waitUntil([&done] {
            return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        return done.get();
    }
    // A connection to the peer as chatConn, logged in as "ben".
    std::shared_ptr<ChatConnection> connect() {
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
        auto connection = inTask([host] { return ChatConnection::dial(host); });
        EXPECT_TRUE(connection.has_value());
        chatState().setSession(*connection, "ben");
        EXPECT_TRUE(test::waitUntil([this] { return !peer.isNull(); }));
        return *connection;
    }

    test::TempGameFolder folder;
    QWebSocketServer server{QStringLiteral("peer"), QWebSocketServer::NonSecureMode};
    QPointer<QWebSocket> peer;
    QList<QByteArray> received;
};

} // namespace

TEST_F(ImageSenders, SendTheWholeFileWithTheLabelFromItsName) {
    folder.write("Foto.JPG", "ABC");
    folder.write("resim", "ABCD");
    folder.write("bos.png", "");
    const QString dir = folder.path() + "/";
    test::StderrCapture log;

    // Without a connection nothing is sent or logged, not even for a missing file.
    inTask([dir] {
        sendImagePrivateMessage(dir + "Foto.JPG", "sen");
        sendImageMessage(dir + "yok.png");
    });

    connect();
    inTask([dir] {
        sendImagePrivateMessage(dir + "Foto.JPG", "sen");
        sendImageMessage(dir + "Foto.JPG");
        sendImagePrivateMessage(dir + "resim", "sen");
        sendImagePrivateMessage(dir + "bos.png", "sen");
        sendImagePrivateMessage(dir + "yok.png", "sen");
    });
    ASSERT_TRUE(test::waitUntil([this] { return received.size() == 4; }));
    EXPECT_EQ(
        received,
        QList<QByteArray>({
            R"({"type":"private_message","nickname":"ben","image_data":"QUJD","image_format":"jpg","timestamp":0,"target":"sen"})"
            "\n",
            R"({"type":"image","nickname":"ben","image_data":"QUJD","image_format":"jpg","timestamp":0})"
            "\n",
            R"({"type":"private_message","nickname":"ben","image_data":"QUJDRA==","timestamp":0,"target":"sen"})"
            "\n",
            R"({"type":"private_message","nickname":"ben","image_format":"png","timestamp":0,"target":"sen"})"
            "\n",
        }));
    const QStringList lines = log.logMessages();
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("Dosya açılamadı: ")) << lines[0].toStdString();
}

TEST_F(ImageSenders, AClosedConnectionIsLoggedAndNothingElse) {
    folder.write("resim.png", "ABC");
    const QString path = folder.path() + "/resim.png";
    auto connection = connect();
    connection->close(); // still chatConn, as while the receive task notices the end
    test::StderrCapture log;
    inTask([path] {
        sendImagePrivateMessage(path, "sen");
        sendImageMessage(path);
    });
    EXPECT_EQ(log.logMessages(), QStringList({"Özel resim gönderilemedi: bağlantı kapalı",
                                              "Resim gönderilemedi: bağlantı kapalı"}));
    EXPECT_TRUE(received.isEmpty());
}

// A 20 MiB picture goes through the local chat server whole, to the peer and
// back to the sender, and neither connection is dropped.
TEST(ImageSendersOnTheServer, TwentyMebibytePrivatePictureArrivesWhole) {
    test::TempGameFolder folder;
    test::ServerProcess server(folder.path(), {"--chat-users", folder.path() + "/users.json"});
    ASSERT_TRUE(server.ok());
    const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port("chat"));
    auto login = [&host](const QByteArray& nick) {
        auto connection = ChatConnection::dial(host).value();
        ChatMessage m;
        m.Type = "login";
        m.Nickname = nick;
        EXPECT_TRUE(connection->send(m).has_value());
        EXPECT_EQ(connection->read().value().Type, "user_list");
        return connection;
    };
    auto receiver = login("alici");
    auto sender = login("gonderen");
    EXPECT_EQ(receiver->read().value().Type, "join");

    QByteArray bytes(20 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                  bytes.size() / sizeof(quint32));
    folder.write("buyuk.PNG", bytes);
    chatState().setSession(sender, "gonderen");
    test::StderrCapture log;
    std::thread([path = folder.path() + "/buyuk.PNG"] {
        sendImagePrivateMessage(path, "alici");
    }).join();

    for (const auto& side : {receiver, sender}) {
        auto got = side->read();

        ASSERT_TRUE(got.has_value()) << got.error().message.toStdString();
        EXPECT_EQ(got->Type, "private_message");
        EXPECT_EQ(got->Nickname, "gonderen");
        EXPECT_EQ(got->Target, "alici");
        EXPECT_EQ(got->ImageFormat, "png");
        EXPECT_TRUE(got->ImageData == bytes.toBase64());
    }
    EXPECT_TRUE(log.logMessages().isEmpty());
    chatState().clearSessionIf(sender);
    sender->close();
    receiver->close();
}
