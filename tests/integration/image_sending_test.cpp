// The picture senders of the chat client against a scripted WebSocket peer
// and against the chat server of brambleway-server, with real files.

#include "chat_test_support.h"
#include "core/chat/image_messages.h"
#include "scripted_chat_peer.h"
#include "stderr_capture.h"
#include "test_support.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace bw;

namespace {

class ImageSenders : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer.listening());
        client.setChatServerHost(peer.host());
    }
    // Logged in as "ben"; what the peer received is cleared.
    void connect() {
        ASSERT_TRUE(client.startChatConnection("ben", ""));
        ASSERT_TRUE(test::waitUntil([this] { return !peer.received.isEmpty(); }));
        peer.send(R"({"type":"user_list"})");
        ASSERT_TRUE(
            test::waitUntil([this] { return client.state() == ChatClient::State::Connected; }));
        peer.received.clear();
    }
    bool idle() { return client.imagesInProgress() == 0; }

    test::TempGameFolder folder;
    test::ScriptedChatPeer peer;
    ChatClient client;
};

} // namespace

TEST_F(ImageSenders, SendTheWholeFileWithTheLabelFromItsName) {
    folder.write("Foto.JPG", "ABC");
    folder.write("resim", "ABCD");
    folder.write("bos.png", "");
    const QString dir = folder.path() + "/";
    test::StderrCapture log;

    // Without a connection nothing is sent or logged, not even for a missing file.
    client.sendImagePrivateMessage(dir + "Foto.JPG", "sen");
    client.sendImageMessage(dir + "yok.png");
    EXPECT_TRUE(idle());

    connect();
    client.sendImagePrivateMessage(dir + "Foto.JPG", "sen");
    client.sendImageMessage(dir + "Foto.JPG");
    client.sendImagePrivateMessage(dir + "resim", "sen");
    client.sendImagePrivateMessage(dir + "bos.png", "sen");
    client.sendImagePrivateMessage(dir + "yok.png", "sen");
    ASSERT_TRUE(test::waitUntil([this] { return peer.received.size() == 4 && idle(); }));
    EXPECT_EQ(
        peer.received,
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

// The connection ends while the pictures are being encoded: they are logged
// as not sent, also when a new connection is open by the time they are ready.
TEST_F(ImageSenders, AConnectionClosedMeanwhileIsLoggedAndNothingElse) {
    folder.write("resim.png", "ABC");
    const QString path = folder.path() + "/resim.png";
    connect();
    test::StderrCapture log;
    client.sendImagePrivateMessage(path, "sen");
    client.sendImageMessage(path);
    client.closeChatConnection();
    connect();
    ASSERT_TRUE(test::waitUntil([this] { return idle(); }));
    EXPECT_EQ(log.logMessages(), QStringList({"Özel resim gönderilemedi: bağlantı kapalı",
                                              "Resim gönderilemedi: bağlantı kapalı"}));
    EXPECT_TRUE(peer.received.isEmpty());
}

// A 20 MiB picture goes through the local chat server whole, to the peer and
// back to the sender; a text sent while it is being encoded goes out at once
// and arrives first.
TEST(ImageSendersOnTheServer, TwentyMebibytePrivatePictureArrivesWhole) {
    test::TempGameFolder folder;
    test::ServerProcess server(folder.path(), {"--chat-users", folder.path() + "/users.json"});
    ASSERT_TRUE(server.ok());
    const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port("chat"));
    auto receiver = ChatConnection::dial(host).value();
    ChatMessage login;
    login.Type = "login";
    login.Nickname = "alici";
    ASSERT_TRUE(receiver->send(login).has_value());
    ASSERT_EQ(receiver->read().value().Type, "user_list");

    ChatClient sender;
    test::ChatEvents events(sender);
    QList<ChatMessage> own;
    QObject::connect(&sender, &ChatClient::privateMessage,
                     [&own](const QByteArray&, const ChatMessage& m) { own << m; });
    sender.setChatServerHost(host);
    ASSERT_TRUE(sender.startChatConnection("gonderen", ""));
    ASSERT_TRUE(test::waitUntil([&events] { return events.count("loggedIn") == 1; }));
    EXPECT_EQ(receiver->next().value().Type, "join");

    QByteArray bytes(20 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                  bytes.size() / sizeof(quint32));
    folder.write("buyuk.PNG", bytes);
    test::StderrCapture log;
    sender.sendImagePrivateMessage(folder.path() + "/buyuk.PNG", "alici");
    ChatMessage text;
    text.Type = "private_message";
    text.Nickname = "gonderen";
    text.Target = "alici";
    text.Message = "bu önce";
    ASSERT_TRUE(sender.send(text).value().has_value());

    const ChatMessage first = receiver->next(30000).value();
    EXPECT_EQ(first.Message, "bu önce");
    auto got = receiver->next(30000);
    ASSERT_TRUE(got.has_value()) << got.error().message.toStdString();
    EXPECT_EQ(got->Type, "private_message");
    EXPECT_EQ(got->Nickname, "gonderen");
    EXPECT_EQ(got->Target, "alici");
    EXPECT_EQ(got->ImageFormat, "png");
    EXPECT_TRUE(got->ImageData == bytes.toBase64());
    ASSERT_TRUE(test::waitUntil([&own] { return own.size() == 2; }, 30000));
    EXPECT_EQ(own[0].Message, "bu önce");
    EXPECT_TRUE(own[1].ImageData == bytes.toBase64());
    EXPECT_TRUE(log.logMessages().isEmpty());
    receiver->close();
}
