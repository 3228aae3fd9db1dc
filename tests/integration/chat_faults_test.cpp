// The chat login and receive loop against servers that misbehave: a
// connection cut in the middle of a frame, a 64 MiB message, a burst of
// 10,000 messages and a login answered with garbage. Each case says what the
// player sees in the public chat window.

#include "chat_test_support.h"
#include "raw_chat_peer.h"
#include "scripted_chat_peer.h"
#include "test_support.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

using namespace bw;
using bw::test::RawPeer;

namespace {

class ChatFaults : public testing::Test {
  protected:
    void TearDown() override { client.reset(); }
    // A fresh client and its record, logging in to port.
    void startLogin(quint16 port) {
        events.reset();
        client = std::make_unique<ChatClient>();
        events = std::make_unique<test::ChatEvents>(*client);
        client->setChatServerHost(QStringLiteral("127.0.0.1:%1").arg(port));
        ASSERT_TRUE(client->startChatConnection("oyuncu1", ""));
    }
    // Logs in against a proper WebSocket peer that answers with "user_list".
    void loggedInToPeer() {
        ASSERT_TRUE(peer.listening());
        peer.loginAnswer = R"({"type":"user_list","user_list":[{"nickname":"a"}]})";
        startLogin(peer.port());
        ASSERT_TRUE(test::waitUntil([this] { return events->events.size() == 3; }));
    }
    bool ended() const { return events->count("disconnected") > 0; }
    QStringList withoutRefresh() const {
        QStringList out = events->events;
        out.removeAll("refresh");
        return out;
    }

    test::ScriptedChatPeer peer;
    std::unique_ptr<ChatClient> client;
    std::unique_ptr<test::ChatEvents> events;
};

} // namespace

// The server drops the connection part-way through a message. The player
// sees every whole message before it, then "Sunucu bağlantısı koptu." once;
// the cut message shows nowhere, and the connection is cleared.
TEST_F(ChatFaults, ServerClosingMidFrameShowsTheLostLineOnce) {
    const QByteArray userList = RawPeer::frame(R"({"type":"user_list"})");
    const QByteArray whole = RawPeer::frame(R"({"type":"chat","nickname":"a","message":"önce"})");
    const QByteArray cut = R"({"type":"chat","nickname":"a","message":"sonra"})";
    const struct {
        const char* what;
        QByteArray tail;
    } cases[] = {
        {"inside the payload", RawPeer::frame(cut.left(10), 0x1, true, cut.size())},
        {"inside a long length", RawPeer::frame({}, 0x1, true, 1 << 20).left(5)},
        {"after the first byte", RawPeer::frame(cut).left(1)},
        {"between fragments", RawPeer::frame(cut.left(10), 0x1, false)},
        {"inside a continuation",
         RawPeer::frame(cut.left(10), 0x1, false) + RawPeer::frame(cut.mid(10), 0x0, true, 1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawPeer raw({}, userList + whole + c.tail);
        startLogin(raw.port());
        ASSERT_TRUE(test::waitUntil([this] { return ended(); }));
        EXPECT_TRUE(events->errors.isEmpty());
        EXPECT_EQ(withoutRefresh(),
                  QStringList({"loggedIn", "system: Sohbete bağlandınız!", "public: chat a önce",
                               "system: Sunucu bağlantısı koptu.", "disconnected"}));
        EXPECT_EQ(client->chatConn(), nullptr);
    }
}

// A login answered with something that is no chat message, or a handshake
// answered with something that is no WebSocket. The player sees one error
// dialog and stays logged out; nothing is added to the history.
TEST_F(ChatFaults, LoginAnsweredWithGarbageShowsOneDialog) {
    const struct {
        const char* what;
        QByteArray handshake;
        QByteArray answer;
        const char* dialog;
    } cases[] = {
        {"text that is no JSON",
         {},
         RawPeer::frame("<html>500</html>"),
         "Sunucudan yanıt alınamadı: "},
        {"an empty message", {}, RawPeer::frame({}), "Sunucudan yanıt alınamadı: "},
        {"JSON of the wrong shape",
         {},
         RawPeer::frame(R"(["login","ok"])"),
         "Sunucudan yanıt alınamadı: "},
        {"binary noise",
         {},
         RawPeer::frame(QByteArray("\x00\xff\x13\x37\xc3", 5), 0x2),
         "Sunucudan yanıt alınamadı: "},
        {"text that is not UTF-8",
         {},
         RawPeer::frame("{\"type\":\"\xff\xfe\"}"),
         "Sunucudan yanıt alınamadı: "},
        {"a frame with reserved bits", {}, "\xf1\x02{}", "Sunucudan yanıt alınamadı: "},
        {"a web page for the handshake",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello",
         {},
         "Sohbete bağlanılamadı: "},
        {"noise for the handshake",
         QByteArray("\x16\x03\x01\x00\x00garbage\r\n\r\n", 16),
         {},
         "Sohbete bağlanılamadı: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawPeer raw(c.handshake, c.answer);
        startLogin(raw.port());
        ASSERT_TRUE(test::waitUntil([this] { return !events->errors.isEmpty(); }));
        QTest::qWait(50); // nothing more follows the one failure
        const QStringList errors = events->errors;
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].startsWith(QString::fromUtf8(c.dialog))) << qPrintable(errors[0]);
        EXPECT_TRUE(events->events.isEmpty());
        EXPECT_EQ(client->chatConn(), nullptr);
        EXPECT_TRUE(client->userNickname().isEmpty());
    }
}

// A 64 MiB public message (a picture that large would arrive the same way):
// read whole, shown once, and the connection goes on.
TEST_F(ChatFaults, SixtyFourMebibyteMessageIsReadWhole) {
    loggedInToPeer();
    QByteArray text;
    text.reserve(64 << 20);
    while (text.size() < (64 << 20) - 64) {
        text += "Günaydın çarşı! 0123456789 ";
    }
    const QByteArray json = R"({"type":"chat","nickname":"a","message":")" + text + R"("})";
    peer.send(json);
    peer.send(R"({"type":"chat","nickname":"a","message":"sonra"})");
    ASSERT_TRUE(test::waitUntil([this] { return events->publicMessages.size() == 2; }, 60000));
    EXPECT_EQ(events->publicMessages[0].Message.size(), text.size());
    EXPECT_TRUE(events->publicMessages[0].Message == text);
    EXPECT_EQ(events->publicMessages[1].Message, "sonra");
    EXPECT_FALSE(ended());
}

// 10,000 messages sent back to back: every one shown, in the order sent.
TEST_F(ChatFaults, BurstOfTenThousandMessagesArrivesWholeAndInOrder) {
    loggedInToPeer();
    constexpr int kCount = 10'000;
    for (int i = 0; i < kCount; ++i) {
        peer.send(QStringLiteral(R"({"type":"chat","nickname":"a","message":"m%1","timestamp":%1})")
                      .arg(i));
    }
    ASSERT_TRUE(test::waitUntil([this] { return events->publicMessages.size() == kCount; }, 60000));
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(events->publicMessages[i].Message, "m" + QByteArray::number(i)) << i;
        ASSERT_EQ(events->publicMessages[i].Timestamp, i);
    }
    EXPECT_FALSE(ended());
    EXPECT_EQ(events->count("system: Sunucu bağlantısı koptu."), 0);
}

// A server that announces a message larger than the client takes in: the
// connection counts as lost at once, before the body is read.
TEST_F(ChatFaults, AnnouncedMessageOverTheCapIsALostConnection) {
    const QByteArray userList = RawPeer::frame(R"({"type":"user_list"})");
    const QByteArray huge = RawPeer::frame("{", 0x1, true, kMaxIncomingChatMessage + 1);
    RawPeer raw({}, userList + huge, false); // the connection stays open
    startLogin(raw.port());
    ASSERT_TRUE(test::waitUntil([this] { return ended(); }));
    EXPECT_EQ(withoutRefresh(), QStringList({"loggedIn", "system: Sohbete bağlandınız!",
                                             "system: Sunucu bağlantısı koptu.", "disconnected"}));
}

namespace {

// brambleway-cli chat against port; its standard output once it has ended.
struct CliRun {
    int exitCode = -1;
    QStringList lines;
    QString errors;
};

// input, when given, is piped in whole; meanwhile runs while the command does.
CliRun runCliChat(quint16 port, const QByteArray& input = {},
                  const std::function<void()>& meanwhile = {}) {
    QProcess cli;
    cli.start(test::binPath("brambleway-cli"),
              {"chat", "--nick", "ben", "--host", QStringLiteral("127.0.0.1:%1").arg(port)});
    if (!input.isEmpty()) {
        cli.write(input);
        cli.closeWriteChannel();
    }
    CliRun run;
    if (!test::waitUntil(
            [&] {
                if (meanwhile) {
                    meanwhile();
                }
                return cli.state() == QProcess::NotRunning;
            },
            20000)) {
        cli.kill();
        cli.waitForFinished();
        return run;
    }
    run.exitCode = cli.exitCode();
    run.lines = QString::fromUtf8(cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    run.errors = QString::fromUtf8(cli.readAllStandardError());
    return run;
}

} // namespace

// The terminal client prints every message in the order received, the lost
// connection last; bidirectional controls in a message become blanks like
// the other control characters.
TEST(ChatCli, PrintsEveryMessageBeforeTheLostConnectionWithControlsBlanked) {
    QByteArray script = RawPeer::frame(R"({"type":"user_list","user_list":[{"nickname":"ben"}]})");
    for (int i = 0; i < 5; ++i) {
        script += RawPeer::frame(
            QByteArray(
                R"({"type":"private_message","nickname":"sen","target":"ben","message":"gizli )") +
            QByteArray::number(i) + R"("})");
    }
    script +=
        RawPeer::frame("{\"type\":\"chat\",\"nickname\":\"sen\",\"message\":"
                       "\"a\\u202eb\\u2066c\\u200fd\\u061ce\\u001bf\\u2069g\\u200eh\\u202ai\"}");
    RawPeer raw({}, script); // hangs up after the script
    const CliRun run = runCliChat(raw.port());
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.lines.size(), 9) << run.lines.join('\n').toStdString();
    EXPECT_EQ(run.lines[0], "* Sohbete bağlandınız!");
    EXPECT_EQ(run.lines[1], "* Aktif Kullanıcılar: ben");
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(run.lines[2 + i].endsWith(QStringLiteral("(özel) sen → ben: gizli %1").arg(i)))
            << run.lines[2 + i].toStdString();
    }
    EXPECT_TRUE(run.lines[7].endsWith("sen: a b c d e f g h i")) << run.lines[7].toStdString();
    // The lost connection last, nothing after it.
    EXPECT_EQ(run.lines[8], "* Sunucu bağlantısı koptu.");
}

TEST(ChatCli, AnnouncedMessageOverTheCapEndsTheConnection) {
    const QByteArray script = RawPeer::frame(R"({"type":"user_list"})") +
                              RawPeer::frame("{", 0x1, true, kMaxIncomingChatMessage + 1);
    RawPeer raw({}, script, false); // the connection stays open
    const CliRun run = runCliChat(raw.port());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.lines.value(run.lines.size() - 1), "* Sunucu bağlantısı koptu.")
        << run.lines.join('\n').toStdString();
}

// Piped input: every line is written to the socket before the command closes
// the connection, the last one included, and the command succeeds.
TEST(ChatCli, WritesEveryPipedLineBeforeItEnds) {
    test::ScriptedChatPeer peer;
    ASSERT_TRUE(peer.listening());
    peer.loginAnswer = R"({"type":"user_list","user_list":[{"nickname":"ben"}]})";
    QByteArray input;
    for (int i = 0; i < 40; ++i) {
        input += "satır " + QByteArray::number(i) + "\n";
    }
    input += "/pm sen son söz"; // no line feed before the end
    const CliRun run = runCliChat(peer.port(), input);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    ASSERT_TRUE(test::waitUntil([&peer] { return peer.received.size() == 42; }))
        << peer.received.size();
    EXPECT_EQ(peer.received[40],
              R"({"type":"chat","nickname":"ben","message":"satır 39","timestamp":0})"
              "\n");
    EXPECT_EQ(
        peer.received[41],
        R"({"type":"private_message","nickname":"ben","message":"son söz","timestamp":0,"target":"sen"})"
        "\n");
}

// A line the socket could not write before the connection ended (the server
// stopped reading, then hung up) is reported, and the command fails.
TEST(ChatCli, ALineNotWrittenFailsTheCommand) {
    RawPeer raw({}, RawPeer::frame(R"({"type":"user_list"})"), false);
    raw.stopReadingAfterLogin();
    // More than the system's buffers on both sides hold.
    const QByteArray input = QByteArray(48 << 20, 'x') + "\n";
    const CliRun run = runCliChat(raw.port(), input, [&raw] {
        if (raw.unread() > 0) {
            raw.abort(); // the line has begun to arrive, and cannot all fit
        }
    });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errors.contains("Mesaj gönderilemedi: bağlantı kapandı"))
        << run.errors.toStdString();
}

// A send is done when the socket has written it; a connection that ends first
// reports every text still waiting as not written, before the lost line.
TEST_F(ChatFaults, SendsAreDoneWhenWrittenAndReportedWhenTheConnectionEndsFirst) {
    RawPeer raw({}, RawPeer::frame(R"({"type":"user_list"})"), false);
    raw.stopReadingAfterLogin();
    startLogin(raw.port());
    ASSERT_TRUE(test::waitUntil([this] { return events->count("loggedIn") == 1; }));
    QObject context;
    QStringList outcomes;
    auto record = [&outcomes](const QString& name) {
        return [&outcomes, name](const Result<void>& written) {
            outcomes << name + ": " +
                            (written ? QStringLiteral("yazıldı") : written.error().message);
        };
    };
    ASSERT_TRUE(client->sendPublicText("kısa", &context, record("kısa")));
    ASSERT_TRUE(test::waitUntil([&outcomes] { return outcomes.size() == 1; }));
    EXPECT_EQ(outcomes[0], "kısa: yazıldı");

    ASSERT_TRUE(client->sendPublicText(QString(48 << 20, 'x'), &context, record("uzun")));
    ASSERT_TRUE(client->sendPrivateText("sen", "son", &context, record("son")));
    ASSERT_TRUE(test::waitUntil([&raw] { return raw.unread() > 0; }));
    raw.abort();
    ASSERT_TRUE(test::waitUntil([this] { return ended(); }));
    EXPECT_EQ(outcomes,
              QStringList({"kısa: yazıldı", "uzun: bağlantı kapandı", "son: bağlantı kapandı"}));
    EXPECT_EQ(events->events.filter("Sunucu bağlantısı koptu").size(), 1);
    EXPECT_FALSE(client->sendPublicText("sonra", &context, record("sonra"))); // not connected
}
