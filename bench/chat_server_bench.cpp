// The chat server of brambleway-server on loopback: 200 logged-in clients,
// 20,000 public messages sent at a steady rate; prints messages per second
// and the latency from send to the sender's own echo. It runs once against
// one node, then against two nodes sharing a redis-server (the clients spread
// over both), and compares the servers' CPU time per delivered message.
//   build/bin/chat_server_bench [CLIENTS] [MESSAGES] [RATE_PER_SECOND]
// With "attacks": 20 bystanders chatting while one client misbehaves (see
// chat_server_attacks.cpp).
//   build/bin/chat_server_bench attacks [SECONDS]

#include "core/chat/chat_message.h"
#include "local_chat_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

struct Client {
    QWebSocket* socket = nullptr;
    QString tag; // "nickname":"bN" as it appears in its own echoes
    bool ready = false;
    qint64 received = 0;
};

struct Figures {
    qint64 delivered = 0;
    qint64 expected = 0;
    double seconds = 0;
    double p50 = 0, p99 = 0, max = 0;
};

// CPU seconds (user and system) a process has used so far.
double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return 0;
    }
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void processEventsFor(QElapsedTimer& clock, qint64 ms) {
    const qint64 until = clock.elapsed() + ms;
    while (clock.elapsed() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

std::optional<Figures> measure(const QList<quint16>& ports, int clientCount, int messageCount,
                               int ratePerSecond);

void print(const char* what, const Figures& f, int messageCount, double cpu) {
    const auto deliveries = double(f.delivered);
    std::printf("%s: %lld deliveries of %lld; messages per second: %.0f (deliveries per second: "
                "%.0f)\n",
                what, static_cast<long long>(f.delivered), static_cast<long long>(f.expected),
                double(messageCount) / f.seconds, deliveries / f.seconds);
    std::printf("  latency send to own echo: p50 %.1f ms, p99 %.1f ms, max %.1f ms (goal p99 < 50 "
                "ms: %s)\n",
                f.p50, f.p99, f.max, f.p99 < 50 ? "met" : "NOT met");
    std::printf("  server CPU: %.2f s, %.2f us per delivered message\n", cpu,
                deliveries > 0 ? cpu * 1e6 / deliveries : 0.0);
}

} // namespace

int runAttacks(const QStringList& args);
int runAttacker(const QStringList& args);

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("attacks")) {
        return runAttacks(args);
    }
    if (args.value(1) == QLatin1String("--attacker")) {
        return runAttacker(args);
    }
    const int clientCount = args.size() > 1 ? args[1].toInt() : 200;
    const int messageCount = args.size() > 2 ? args[2].toInt() : 20000;
    const int ratePerSecond = args.size() > 3 ? args[3].toInt() : 2000;

    const QStringList limits{"--chat-max-per-address", QString::number(clientCount + 10)};
    std::printf("%d clients, %d public messages offered at %d/s\n", clientCount, messageCount,
                ratePerSecond);

    double oneCpu = 0;
    std::optional<Figures> one;
    {
        LocalChatServer server(limits);
        if (server.port() == 0) {
            std::fputs("the server did not start\n", stderr);
            return 1;
        }
        const double before = cpuSeconds(server.pid());
        one = measure({server.port()}, clientCount, messageCount, ratePerSecond);
        oneCpu = cpuSeconds(server.pid()) - before;
    }
    if (!one) {
        return 1;
    }
    print("one node", *one, messageCount, oneCpu);

    // Two nodes and redis-server, each on a free loopback port.
    QTemporaryDir redisDir;
    const quint16 redisPort = freePort();
    QProcess redis;
    redis.start(QStringLiteral("redis-server"),
                {"--port", QString::number(redisPort), "--bind", "127.0.0.1", "--save", "",
                 "--appendonly", "no", "--dir", redisDir.path()});
    QElapsedTimer wait;
    wait.start();
    bool redisReady = false;
    while (redis.waitForStarted(5000) && !redisReady && wait.elapsed() < 10000) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, redisPort);
        redisReady = probe.waitForConnected(200);
    }
    if (!redisReady) {
        std::fputs("redis-server did not start (is it installed?)\n", stderr);
        return 1;
    }
    const QStringList cluster =
        limits + QStringList{"--redis", QStringLiteral("127.0.0.1:%1").arg(redisPort)};
    LocalChatServer a(cluster);
    LocalChatServer b(cluster);
    if (a.port() == 0 || b.port() == 0) {
        std::fputs("the nodes did not start\n", stderr);
        return 1;
    }
    const auto cpu2 = [&] {
        return cpuSeconds(a.pid()) + cpuSeconds(b.pid()) + cpuSeconds(redis.processId());
    };
    const double before = cpu2();
    const auto two = measure({a.port(), b.port()}, clientCount, messageCount, ratePerSecond);
    const double twoCpu = cpu2() - before;
    redis.kill();
    redis.waitForFinished(5000);
    if (!two) {
        return 1;
    }
    print("two nodes + redis", *two, messageCount, twoCpu);
    const double perOne = one->delivered > 0 ? oneCpu / double(one->delivered) : 0;
    const double perTwo = two->delivered > 0 ? twoCpu / double(two->delivered) : 0;
    const double ratio = perOne > 0 ? perTwo / perOne : 0;
    std::printf("CPU per delivered message, two nodes / one node: %.2fx (goal within 2x: %s)\n",
                ratio, ratio <= 2 ? "met" : "NOT met");
    return one->delivered == one->expected && two->delivered == two->expected ? 0 : 1;
}

namespace {

std::optional<Figures> measure(const QList<quint16>& ports, int clientCount, int messageCount,
                               int ratePerSecond) {
    LocalChatServer server({"--chat-max-per-address", QString::number(clientCount + 10)});
    QElapsedTimer clock;
    clock.start();
    std::vector<Client> clients(static_cast<size_t>(clientCount));
    std::vector<qint64> latencies;
    latencies.reserve(size_t(messageCount));
    qint64 delivered = 0;
    int readyCount = 0;
    for (int i = 0; i < clientCount; ++i) {
        Client& c = clients[size_t(i)];
        c.socket = new QWebSocket;
        c.tag = QStringLiteral("\"nickname\":\"b%1\"").arg(i);
        QObject::connect(c.socket, &QWebSocket::connected, [&c, i] {
            bw::ChatMessage login;
            login.Type = "login";
            login.Nickname = "b" + QByteArray::number(i);
            c.socket->sendTextMessage(QString::fromUtf8(bw::writeChatMessage(login)));
        });
        QObject::connect(c.socket, &QWebSocket::textMessageReceived,
                         [&c, &clock, &latencies, &delivered, &readyCount](const QString& text) {
                             if (!c.ready) {
                                 c.ready = true; // the first answer
                                 ++readyCount;
                                 return;
                             }
                             if (!text.startsWith(QLatin1String("{\"type\":\"chat\""))) {
                                 return;
                             }
                             ++c.received;
                             ++delivered;
                             if (text.contains(c.tag)) {
                                 const auto m = bw::readChatMessage(text.toUtf8());
                                 latencies.push_back(clock.nsecsElapsed() -
                                                     m->Message.toLongLong());
                             }
                         });
        c.socket->open(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(ports[i % int(ports.size())])));
    }
    while (readyCount < clientCount && clock.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (readyCount < clientCount) {
        std::fprintf(stderr, "only %d of %d clients logged in\n", readyCount, clientCount);
        return std::nullopt;
    }
    // Let the join notices settle.
    processEventsFor(clock, 1000);

    // Send at a steady rate, round robin over the clients.
    int sent = 0;
    const qint64 start = clock.nsecsElapsed();
    QTimer pace;
    pace.setInterval(5);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        const qint64 due = std::min<qint64>(
            messageCount, (clock.nsecsElapsed() - start) * ratePerSecond / 1000000000 + 1);
        while (sent < due) {
            Client& c = clients[size_t(sent % clientCount)];
            bw::ChatMessage chat;
            chat.Type = "chat";
            chat.Nickname = c.tag.section('"', 3, 3).toUtf8();
            chat.Message = QByteArray::number(clock.nsecsElapsed());
            c.socket->sendTextMessage(QString::fromUtf8(bw::writeChatMessage(chat)));
            ++sent;
        }
        if (sent == messageCount) {
            pace.stop();
        }
    });
    pace.start();
    const qint64 expected = qint64(messageCount) * clientCount;
    while ((delivered < expected || qint64(latencies.size()) < messageCount) &&
           clock.nsecsElapsed() - start < 300'000'000'000LL) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    Figures f;
    f.seconds = double(clock.nsecsElapsed() - start) / 1e9;
    f.delivered = delivered;
    f.expected = expected;
    std::sort(latencies.begin(), latencies.end());
    const auto percentile = [&](double p) {
        return latencies.empty()
                   ? 0.0
                   : double(latencies[std::min(latencies.size() - 1,
                                               size_t(p * double(latencies.size())))]) /
                         1e6;
    };
    f.p50 = percentile(0.5);
    f.p99 = percentile(0.99);
    f.max = percentile(1.0);
    for (Client& c : clients) {
        c.socket->abort();
        delete c.socket;
    }
    return f;
}

} // namespace
