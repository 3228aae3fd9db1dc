// Several chat nodes (brambleway-server --redis) behind one real redis-server:
// for a client they behave like one server.

#include "blocking_chat_connection.h"
#include "test_support.h"

#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <vector>

using namespace bw;

namespace {

// Binds port 0 so the system picks a free loopback port, reads it and lets the probe close on
// return. If listen fails, serverPort() gives 0.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// redis-server on a loopback port, writing nothing to disk.
class Redis {
  public:
    // The port is chosen once here, so start() after stop() brings Redis back at the same address.
    Redis() : port_(freePort()) { start(); }
    ~Redis() { stop(); }
    void start() {
        process_.setWorkingDirectory(dir_.path());
        // An empty --save turns off snapshots and --appendonly no turns off the append log, so
        // Redis keeps all data in memory; --dir points at the temporary directory.
        process_.start(QStringLiteral("redis-server"),
                       {"--port", QString::number(port_), "--bind", "127.0.0.1", "--save", "",
                        "--appendonly", "no", "--dir", dir_.path()});
        // Ready only when the process started within 5 s and a TCP connect then succeeds within
        // waitUntil's limit, each probe waiting up to 200 ms.
        ready_ = process_.waitForStarted(5000) && test::waitUntil([this] {
                     QTcpSocket socket;
                     socket.connectToHost(QHostAddress::LocalHost, port_);
                     return socket.waitForConnected(200);
                 });
    }
    void stop() {
        // kill ends Redis at once, so the nodes lose their connections without any shutdown from
        // Redis.
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool ready() const { return ready_; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    // Sends one command in Redis's inline form; the first line of the reply.
    QByteArray command(const QByteArray& line) const {
        // Opens a new connection for each command and returns an empty array if it cannot connect
        // within 5 s.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        if (!socket.waitForConnected(5000)) {
            return {};
        }
        socket.write(line + "\r\n");
        // Waits until a whole line has arrived or a 5 s wait passes with no data.
        while (!socket.canReadLine() && socket.waitForReadyRead(5000)) {
        }
        // Only the first reply line, trimmed; for example an integer reply reads as ":2".
        return socket.readLine().trimmed();
    }

  private:
    QTemporaryDir dir_;
    quint16 port_;
    QProcess process_;
    bool ready_ = false;
};

// A chat-only node: brambleway-server --redis ... --chat-port 0, no --root.
class Node {
  public:
    // Starts the server with --chat-port 0 and reads its stdout line by line for the listening
    // line. host_ stays empty if output stops for 10 s or the process ends first. Stderr is
    // forwarded, so a node's errors show in the test output.
    explicit Node(const QStringList& args) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(test::binPath("brambleway-server"), args + QStringList{"--chat-port", "0"});
        static const QRegularExpression line(QStringLiteral("^chat listening on [^ ]+:(\\d+)$"));
        while (process_.waitForReadyRead(10000)) {
            while (process_.canReadLine()) {
                const auto match = line.match(QString::fromUtf8(process_.readLine()).trimmed());
                if (match.hasMatch()) {
                    host_ = QStringLiteral("127.0.0.1:") + match.captured(1);
                    return;
                }
            }
        }
    }
    ~Node() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    QString host() const { return host_; }

  private:
    QProcess process_;
    QString host_;
};

ChatMessage message(QByteArray type, QByteArray target = {}, QByteArray text = {}) {
    ChatMessage m;
    m.Type = std::move(type);
    m.Target = std::move(target);
    m.Message = std::move(text);
    return m;
}

// One Redis and two nodes sharing the prefix "test" and one users file with no users.
class ChatCluster : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(redis.ready());
        folder.write("users.json", "{\"users\":[]}\n");
        // An empty host means the node never reported its port, and the test stops.
        for (auto& node : nodes) {
            node = startNode();
            ASSERT_FALSE(node->host().isEmpty());
        }
    }
    std::unique_ptr<Node> startNode() {
        return std::make_unique<Node>(QStringList{"--redis", redis.address(), "--redis-prefix",
                                                  "test", "--chat-users",
                                                  folder.path() + "/users.json"});
    }
    // Logs in on a node and returns the connection and its first answer.
    std::shared_ptr<ChatConnection> login(int node, const QByteArray& nick,
                                          ChatMessage* first = nullptr) {
        // Dials with a 5 s timeout; the login sends only the nickname.
        auto c = ChatConnection::dial(nodes[node]->host(), std::chrono::seconds(5));
        EXPECT_TRUE(c.has_value());
        if (!c) {
            return nullptr;
        }
        ChatMessage m = message("login");
        m.Nickname = nick;
        EXPECT_TRUE((*c)->send(m).has_value());
        // The first answer is always read, even when the caller does not ask for it, so the
        // caller's next read starts after it.
        const ChatMessage answer = next(*c);
        if (first) {
            *first = answer;
        }
        return *c;
    }
    // On failure the test is marked failed and a default message is returned, so the caller's
    // field checks fail instead of crashing.
    ChatMessage next(const std::shared_ptr<ChatConnection>& c, int timeoutMs = 10000) {
        auto m = c->next(timeoutMs);
        EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message.toStdString());
        return m.value_or(ChatMessage{});
    }
    // The next message of the given type, skipping others.
    ChatMessage nextOf(const std::shared_ptr<ChatConnection>& c, const QByteArray& type,
                       int timeoutMs = 15000) {
        // Each read may wait up to timeoutMs, so the total wait can exceed it. An error ends the
        // loop with a default message.
        for (;;) {
            auto m = c->next(timeoutMs);
            EXPECT_TRUE(m.has_value()) << "waiting for " << type.toStdString();
            if (!m || m->Type == type) {
                return m.value_or(ChatMessage{});
            }
        }
    }

    test::TempGameFolder folder;
    Redis redis;
    std::unique_ptr<Node> nodes[2];
};

} // namespace

TEST_F(ChatCluster, PublicMessagesJoinLeaveAndUserListAcrossNodes) {
    ChatMessage first;
    auto a = login(0, "ayse", &first);
    ASSERT_TRUE(a);
    // The first user's list holds only itself.
    EXPECT_EQ(first.UserList, QList<UserInfo>({{"ayse", false}}));
    auto b = login(1, "bora", &first);
    ASSERT_TRUE(b);
    EXPECT_EQ(first.Type, "user_list");
    // The newcomer's list puts itself first, then the user already online on the other node.
    EXPECT_EQ(first.UserList, QList<UserInfo>({{"bora", false}, {"ayse", false}}));
    const ChatMessage join = next(a);
    EXPECT_EQ(join.Type, "join");
    EXPECT_EQ(join.Nickname, "bora");

    // Each of b's lines reaches a once, in the order sent, and b itself once.
    const QList<QByteArray> lines{"bir", "iki", "üç", "son"};
    for (const QByteArray& line : lines) {
        // All four lines are sent before any is read.
        ASSERT_TRUE(b->send(message("chat", {}, line)).has_value());
    }
    // The sender receives its own lines too, in the same order.
    for (const auto& c : {a, b}) {
        for (const QByteArray& line : lines) {
            const ChatMessage got = next(c);
            EXPECT_EQ(got.Type, "chat");
            EXPECT_EQ(got.Nickname, "bora");
            EXPECT_EQ(got.Message, line);
        }
    }
    ASSERT_TRUE(a->send(message("chat", {}, "cevap")).has_value());
    EXPECT_EQ(next(b).Message, "cevap");
    // a's next message is cevap, so none of b's lines reached a twice.
    EXPECT_EQ(next(a).Message, "cevap"); // nothing twice before it

    // A newcomer on a's node sees both in the list and the history of both.
    auto c = login(0, "cem", &first);
    ASSERT_TRUE(c);
    EXPECT_EQ(first.UserList.size(), 3);
    QList<QByteArray> history;
    // Five history messages: the four lines plus cevap, oldest first.
    for (int i = 0; i < lines.size() + 1; ++i) {
        const ChatMessage old = next(c);
        EXPECT_EQ(old.Type, "history");
        history.append(old.Message);
    }
    EXPECT_EQ(history, lines + QList<QByteArray>{"cevap"});

    // b's node announces the leave; nextOf skips anything else on the way.
    b->close();
    for (const auto& other : {a, c}) {
        const ChatMessage leave = nextOf(other, "leave");
        EXPECT_EQ(leave.Nickname, "bora");
    }
}

TEST_F(ChatCluster, NodeStartedLaterHasTheHistory) {
    auto a = login(0, "ayse");
    ASSERT_TRUE(a);
    // Each line is read back on a before the next is sent, so both are in the history before node
    // 1 starts.
    for (const QByteArray line : {"eski", "yeni"}) {
        ASSERT_TRUE(a->send(message("chat", {}, line)).has_value());
        EXPECT_EQ(next(a).Message, line);
    }
    // Replaces the node started in SetUp with a new process in the same slot.
    nodes[1] = startNode();
    ASSERT_FALSE(nodes[1]->host().isEmpty());
    auto b = login(1, "bora");
    ASSERT_TRUE(b);
    for (const QByteArray line : {"eski", "yeni"}) {
        const ChatMessage old = next(b);
        EXPECT_EQ(old.Type, "history");
        EXPECT_EQ(old.Nickname, "ayse");
        EXPECT_EQ(old.Message, line);
    }
}

TEST_F(ChatCluster, PrivateMessagesAndBlocksAcrossNodes) {
    auto a = login(0, "ayse");
    auto b = login(1, "bora");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(nextOf(a, "join").Nickname, "bora");

    ASSERT_TRUE(a->send(message("private_message", "bora", "gizli")).has_value());
    // A private message reaches its target and is also echoed to its sender.
    for (const auto& c : {b, a}) {
        const ChatMessage got = next(c);
        EXPECT_EQ(got.Type, "private_message");
        EXPECT_EQ(got.Nickname, "ayse");
        EXPECT_EQ(got.Target, "bora");
        EXPECT_EQ(got.Message, "gizli");
    }
    // b blocks a; b's next line to a shows that the block has been taken.
    ASSERT_TRUE(b->send(message("block", "ayse")).has_value());
    // a still receives b's message after the block, since the block stops only a's messages to b.
    ASSERT_TRUE(b->send(message("private_message", "ayse", "yeter")).has_value());
    EXPECT_EQ(next(a).Message, "yeter");
    EXPECT_EQ(next(b).Message, "yeter");
    ASSERT_TRUE(a->send(message("private_message", "bora", "neden")).has_value());
    const ChatMessage refused = next(a);
    EXPECT_EQ(refused.Type, "blocked_by");
    EXPECT_EQ(refused.Nickname, "bora");

    // A target that is not online gives a system_error.
    ASSERT_TRUE(a->send(message("private_message", "kimse", "hey")).has_value());
    EXPECT_EQ(next(a).Type, "system_error");
}

TEST_F(ChatCluster, NicknameOnlineOnAnotherNodeIsRefused) {
    auto a = login(0, "ayse");
    ASSERT_TRUE(a);
    // AYSE is refused as well, so the online check ignores case across nodes.
    for (const QByteArray nick : {"ayse", "AYSE"}) {
        ChatMessage answer;
        auto again = login(1, nick, &answer);
        EXPECT_EQ(answer.Type, "system_error") << nick.toStdString();
    }
}

TEST_F(ChatCluster, KilledNodesUsersLeave) {
    auto a = login(0, "ayse");
    auto b = login(1, "bora");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(nextOf(a, "join").Nickname, "bora");
    // Killing node 1's process gives it no chance to announce bora's leave; a's node reports it on
    // its own within 15 s.
    nodes[1].reset();
    EXPECT_EQ(nextOf(a, "leave", 15000).Nickname, "bora");
    // The name is free again once its key has run out.
    nodes[1] = startNode();
    ChatMessage answer;
    // Retries the login until it is answered with a user_list; until the name is free, the answer
    // is a system_error.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            auto again = login(1, "bora", &answer);
            return answer.Type == "user_list";
        },
        15000));
}

TEST_F(ChatCluster, RedisLostAndBack) {
    auto a = login(0, "ayse");
    auto b = login(1, "bora");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(nextOf(a, "join").Nickname, "bora");
    auto c = login(0, "cem");
    ASSERT_TRUE(c);
    EXPECT_EQ(nextOf(a, "join").Nickname, "cem");

    redis.stop();
    // Losing Redis is reported as a system_error, and bora, who is on the other node, leaves for
    // a.
    EXPECT_EQ(nextOf(a, "system_error").Type, "system_error");
    EXPECT_EQ(nextOf(a, "leave").Nickname, "bora"); // out of reach meanwhile
    // Still one server for the clients of the same node.
    ASSERT_TRUE(a->send(message("chat", {}, "yerel")).has_value());
    EXPECT_EQ(nextOf(c, "chat").Message, "yerel");

    // Same port as before, so the nodes can reach Redis again at the address they were given.
    redis.start();
    ASSERT_TRUE(redis.ready());
    // Back: the nodes see each other again and messages cross.
    EXPECT_EQ(nextOf(a, "join", 20000).Nickname, "bora");
    // Up to 20 s for the nodes to reconnect and see each other again.
    ASSERT_TRUE(b->send(message("chat", {}, "döndüm")).has_value());
    EXPECT_EQ(nextOf(a, "chat").Message, "döndüm");
}

// Three clients send a 26 MiB picture each at the same moment, two on one
// node and one on the other: every client gets each picture once, and the
// nodes keep their subscriptions (nobody leaves).
TEST_F(ChatCluster, ConcurrentLargePicturesReachEveryClientOnce) {
    std::shared_ptr<ChatConnection> clients[] = {login(0, "ayse"), login(0, "bora"),
                                                 login(1, "cem"), login(1, "deniz")};
    for (const auto& c : clients) {
        ASSERT_TRUE(c);
    }
    // 26 × 1024 × 1024 = 27,262,976 bytes per picture.
    const qsizetype size = 26 * 1024 * 1024;
    std::vector<std::future<bool>> sends;
    for (int i = 0; i < 3; ++i) {
        // Three senders, clients 0 and 1 on node 0 and client 2 on node 1; deniz only receives.
        // Each thread uses its own connection, and i is captured by value.
        sends.push_back(std::async(std::launch::async, [&, i] {
            ChatMessage picture = message("image");
            // Each picture is filled with its own letter: 'A', 'B' or 'C'.
            picture.ImageData = QByteArray(size, char('A' + i));
            picture.ImageFormat = "png";
            return clients[i]->send(picture).has_value();
        }));
    }
    for (auto& sent : sends) {
        EXPECT_TRUE(sent.get());
    }
    // Each picture once: three, then nothing more up to a text sent after.
    QMap<QByteArray, int> pictures[4];
    // Counts pictures per sender for client i and stops when last returns true. A read error, a
    // leave or a system_error fails the test.
    const auto readUntil = [&](int i, const std::function<bool(const ChatMessage&)>& last) {
        for (;;) {
            auto m = clients[i]->next(60000);
            if (!m) {
                ADD_FAILURE() << i << ": " << m.error().message.toStdString();
                return;
            }
            EXPECT_NE(m->Type, "leave") << m->Nickname.toStdString();
            EXPECT_NE(m->Type, "system_error") << m->Message.toStdString();
            if (m->Type == "image") {
                EXPECT_EQ(m->ImageData.size(), size);
                ++pictures[i][m->Nickname];
            }
            if (last(*m)) {
                return;
            }
        }
    };
    // The first pass reads until three pictures in total have arrived, the client's own included.
    for (int i = 0; i < 4; ++i) {
        readUntil(i, [&](const ChatMessage&) {
            int total = 0;
            for (const int n : std::as_const(pictures[i])) {
                total += n;
            }
            return total == 3;
        });
    }
    // The text is sent after all pictures. The second pass reads up to it, so any repeated picture
    // before it raises a count above 1.
    ASSERT_TRUE(clients[3]->send(message("chat", {}, "bitti")).has_value());
    for (int i = 0; i < 4; ++i) {
        readUntil(i, [](const ChatMessage& m) { return m.Type == "chat"; });
        EXPECT_EQ(pictures[i], (QMap<QByteArray, int>{{"ayse", 1}, {"bora", 1}, {"cem", 1}})) << i;
    }
}

// Should Redis drop a node's subscription anyway, the node subscribes again
// without its clients seeing the others leave and join.
TEST_F(ChatCluster, ADroppedSubscriptionComesBackQuietly) {
    auto a = login(0, "ayse");
    auto b = login(1, "bora");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(nextOf(a, "join").Nickname, "bora");
    // Drops the pub/sub connections of both nodes; ":2" is Redis's integer reply for two clients
    // killed, one per node.
    EXPECT_EQ(redis.command("CLIENT KILL TYPE pubsub"), ":2");
    // Lines sent meanwhile may be lost; one gets through soon.
    int sent = 0;
    bool crossed = false;
    // Up to 20 numbered lines. a, on the other node, gets 500 ms per read, while b, the sender,
    // gets 10 s.
    while (!crossed && sent < 20) {
        ASSERT_TRUE(b->send(message("chat", {}, QByteArray::number(++sent))).has_value());
        for (const auto& c : {a, b}) {
            for (;;) {
                auto m = c->next(c == a ? 500 : 10000);
                if (!m) {
                    break;
                }
                EXPECT_EQ(m->Type, "chat") << m->Nickname.toStdString();
                // Earlier numbers that arrive late are read past, though each must still be a
                // chat.
                if (m->Message == QByteArray::number(sent)) {
                    // Only a sighting on a counts, since a is on the other node and the line must
                    // cross Redis.
                    crossed = crossed || c == a;
                    break;
                }
            }
        }
    }
    EXPECT_TRUE(crossed);
    // Both are still there for a newcomer on either node.
    ChatMessage first;
    auto c = login(1, "cem", &first);
    ASSERT_TRUE(c);
    // Three users in the list show that neither a nor b was dropped across the nodes.
    EXPECT_EQ(first.UserList.size(), 3);
    EXPECT_EQ(nextOf(a, "join").Nickname, "cem");
}

TEST(ChatClusterStart, RefusesWithoutRedis) {
    QProcess node;
    // The --redis port comes from freePort, so no Redis listens there; the node must exit with
    // code 1 and say so within 15 s.
    node.start(test::binPath("brambleway-server"),
               {"--redis", QStringLiteral("127.0.0.1:%1").arg(freePort()), "--chat-port", "0"});
    ASSERT_TRUE(node.waitForFinished(15000));
    EXPECT_EQ(node.exitCode(), 1);
    EXPECT_TRUE(node.readAllStandardError().contains("cannot reach Redis"));
}
