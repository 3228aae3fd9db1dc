// The chat server of brambleway-server on loopback: 200 logged-in clients,
// 20,000 public messages sent at a steady rate; prints messages per second
// and the latency from send to the sender's own echo.
//   build/bin/chat_server_bench [CLIENTS] [MESSAGES] [RATE_PER_SECOND]
// With "attacks": 20 bystanders chatting while one client misbehaves (see
// chat_server_attacks.cpp).
//   build/bin/chat_server_bench attacks [SECONDS]

#include "core/chat/chat_message.h"
#include "local_chat_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Client {
    QWebSocket* socket = nullptr;
    QString tag; // "nickname":"bN" as it appears in its own echoes
    bool ready = false;
    qint64 received = 0;
};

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

    LocalChatServer server({"--chat-max-per-address", QString::number(clientCount + 10)});
    const quint16 port = server.port();
    if (port == 0) {
        std::fputs("the server did not start\n", stderr);
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    std::vector<Client> clients(static_cast<size_t>(clientCount));
    std::vector<qint64> latencies;
    latencies.reserve(size_t(messageCount));
    qint64 delivered = 0;
    int readyCount = 0;
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port));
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
        c.socket->open(url);
    }
    while (readyCount < clientCount && clock.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (readyCount < clientCount) {
        std::fprintf(stderr, "only %d of %d clients logged in\n", readyCount, clientCount);
        return 1;
    }
    // Let the join notices settle.
    const qint64 settle = clock.elapsed() + 500;
    while (clock.elapsed() < settle) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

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
    const double seconds = double(clock.nsecsElapsed() - start) / 1e9;
    std::sort(latencies.begin(), latencies.end());
    const auto percentile = [&](double p) {
        return latencies.empty()
                   ? 0.0
                   : double(latencies[std::min(latencies.size() - 1,
                                               size_t(p * double(latencies.size())))]) /
                         1e6;
    };
    std::printf("%d clients, %d public messages offered at %d/s, %lld deliveries of %lld\n",
                clientCount, messageCount, ratePerSecond, static_cast<long long>(delivered),
                static_cast<long long>(expected));
    std::printf("messages per second: %.0f (deliveries per second: %.0f)\n",
                double(messageCount) / seconds, double(delivered) / seconds);
    std::printf(
        "latency send to own echo: p50 %.1f ms, p99 %.1f ms, max %.1f ms (goal p99 < 50 ms: %s)\n",
        percentile(0.5), percentile(0.99), percentile(1.0),
        percentile(0.99) < 50 ? "met" : "NOT met");
    for (Client& c : clients) {
        c.socket->abort();
        delete c.socket;
    }
    return delivered == expected ? 0 : 1;
}
