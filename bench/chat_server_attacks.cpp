// 20 bystanders chat on the local chat server (each sends a public message
// every 100 ms) while one attacker misbehaves, on the chat port or on the
// same process's HTTP port; per attack, the bystanders'
// p99 echo latency, lost deliveries, the server's resident memory and the
// time a fresh login takes, beside the same figures with no attacker. The
// attacker is this program again in a child process ("--attacker KIND PORT").

#include "core/chat/chat_message.h"
#include "local_chat_server.h"
#include "websocket_frames.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kBystanders = 20;

void runFor(qint64 ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

template <typename Done> bool runUntil(Done done, qint64 ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

QByteArray wire(const QByteArray& type, const QByteArray& nickname, const QByteArray& text = {},
                const QByteArray& password = {}) {
    bw::ChatMessage m;
    m.Type = type;
    m.Nickname = nickname;
    m.Message = text;
    m.Password = password;
    return bw::writeChatMessage(m);
}

const QByteArray kHandshake =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";

qint64 rssKiB(qint64 pid, const char* field = "VmRSS:") {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

struct Figures {
    double p99 = 0, max = 0;
    qint64 sent = 0, expected = 0, delivered = 0;
    qint64 peakRssKiB = 0;
    double freshLoginMs = -1;
};

Figures measure(const QString& attack, qint64 seconds, const QString& usersFile) {
    LocalChatServer server({"--chat-users", usersFile});
    Figures f;
    if (server.port() == 0) {
        std::fputs("the server did not start\n", stderr);
        return f;
    }
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws").arg(server.port()));
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> latencies;
    struct Bystander {
        std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>();
        QByteArray nick;
        bool ready = false;
    };
    std::vector<Bystander> bystanders(kBystanders);
    int ready = 0;
    for (int i = 0; i < kBystanders; ++i) {
        Bystander* b = &bystanders[size_t(i)];
        b->nick = "by" + QByteArray::number(i);
        QObject::connect(b->socket.get(), &QWebSocket::connected, [b] {
            b->socket->sendTextMessage(QString::fromUtf8(wire("login", b->nick)));
        });
        QObject::connect(
            b->socket.get(), &QWebSocket::textMessageReceived, [&, b](const QString& text) {
                if (!b->ready) {
                    b->ready = true;
                    ++ready;
                    return;
                }
                if (!text.startsWith(QLatin1String("{\"type\":\"chat\",\"nickname\":\"by"))) {
                    return;
                }
                const auto m = bw::readChatMessage(text.toUtf8());
                if (!m || !m->Message.startsWith('T')) {
                    return;
                }
                ++f.delivered;
                if (m->Nickname == b->nick) {
                    latencies.push_back(clock.nsecsElapsed() - m->Message.mid(1).toLongLong());
                }
            });
        b->socket->open(url);
    }
    if (!runUntil([&] { return ready == kBystanders; }, 20000)) {
        std::fprintf(stderr, "only %d bystanders logged in\n", ready);
    }
    runFor(300);

    QProcess attacker;
    if (attack != QLatin1String("none")) {
        if (attack.startsWith(QLatin1String("http"))) {
            QFile big(server.root() + QStringLiteral("/big.bin"));
            if (big.open(QIODevice::WriteOnly)) {
                big.resize(64 * 1024 * 1024); // served over HTTP to the attacker
            }
        }
        attacker.setProcessChannelMode(QProcess::ForwardedChannels);
        attacker.start(QCoreApplication::applicationFilePath(),
                       {"--attacker", attack, QString::number(server.port()),
                        QString::number(server.httpPort())});
        runFor(3000); // let the attack get going
    }

    QTimer rss;
    QObject::connect(&rss, &QTimer::timeout,
                     [&] { f.peakRssKiB = std::max(f.peakRssKiB, rssKiB(server.pid())); });
    rss.start(100);
    QTimer pace;
    int turn = 0;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        Bystander& b = bystanders[size_t(turn++ % kBystanders)];
        b.socket->sendTextMessage(QString::fromUtf8(
            wire("chat", b.nick, "T" + QByteArray::number(clock.nsecsElapsed()))));
        ++f.sent;
    });
    pace.start(100 / kBystanders); // every bystander once per 100 ms

    // A fresh login two seconds in.
    runFor(2000);
    {
        QWebSocket fresh;
        QElapsedTimer loginClock;
        bool answered = false;
        const bool password = attack == QLatin1String("passwords");
        QObject::connect(&fresh, &QWebSocket::connected, [&] {
            fresh.sendTextMessage(QString::fromUtf8(
                wire("login", password ? "operator" : "taze", {}, password ? "parola" : "")));
        });
        QObject::connect(&fresh, &QWebSocket::textMessageReceived, [&](const QString& text) {
            if (!answered && text.startsWith(QLatin1String("{\"type\":\"user_list\""))) {
                f.freshLoginMs = double(loginClock.nsecsElapsed()) / 1e6;
            } else if (!answered) {
                std::fprintf(stderr, "fresh login refused: %s\n", qPrintable(text.left(200)));
            }
            answered = true;
        });
        loginClock.start();
        fresh.open(url);
        if (!runUntil([&] { return answered; }, 10000)) {
            std::fprintf(stderr, "fresh login unanswered: %s\n", qPrintable(fresh.errorString()));
        }
        fresh.abort();
    }
    runFor(std::max<qint64>(0, seconds * 1000 - 2000));
    pace.stop();
    f.expected = f.sent * kBystanders;
    runUntil([&] { return f.delivered >= f.expected; }, 3000);
    rss.stop();
    attacker.kill();
    attacker.waitForFinished(5000);

    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        f.p99 = double(latencies[std::min(latencies.size() - 1,
                                          size_t(0.99 * double(latencies.size())))]) /
                1e6;
        f.max = double(latencies.back()) / 1e6;
    }
    for (Bystander& b : bystanders) {
        b.socket->abort();
    }
    return f;
}

// ---- the attacker ---------------------------------------------------------

void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// A logged-in client that sends what next() gives as fast as its socket
// takes it, and logs in again under a new name when the server drops it.
void floodingClient(const QUrl& url, std::function<QByteArray(int connection)> next) {
    auto* socket = new QWebSocket;
    auto* connection = new int(0);
    auto* timer = new QTimer;
    QObject::connect(socket, &QWebSocket::connected, [=] {
        ++*connection;
        socket->sendTextMessage(
            QString::fromUtf8(wire("login", "sel" + QByteArray::number(*connection))));
        timer->start(1);
    });
    QObject::connect(timer, &QTimer::timeout, [=] {
        for (int i = 0; i < 20 && socket->bytesToWrite() < 4 * 1024 * 1024; ++i) {
            const QByteArray body = next(*connection);
            socket->sendTextMessage(QString::fromUtf8(body));
        }
    });
    QObject::connect(socket, &QWebSocket::disconnected, [=] {
        timer->stop();
        QTimer::singleShot(10, socket, [=] { socket->open(url); });
    });
    socket->open(url);
}

void rawClient(quint16 port, const QHostAddress& from, std::function<void(QTcpSocket*)> opened,
               std::function<void(QTcpSocket*)> closed) {
    auto* socket = new QTcpSocket;
    socket->bind(from);
    QObject::connect(socket, &QTcpSocket::connected, [=] { opened(socket); });
    QObject::connect(socket, &QTcpSocket::disconnected, [=] {
        socket->deleteLater();
        closed(socket);
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, [=](QAbstractSocket::SocketError) {
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            socket->deleteLater();
            closed(socket);
        }
    });
    socket->connectToHost(QHostAddress::LocalHost, port);
}

} // namespace

int runAttacker(const QStringList& args) {
    raiseDescriptorLimit();
    const QString kind = args.value(2);
    const quint16 port = quint16(args.value(3).toUInt());
    const quint16 httpPort = quint16(args.value(4).toUInt());
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port));
    const QHostAddress self(QStringLiteral("127.0.0.9"));
    if (kind == QLatin1String("flood")) {
        floodingClient(url, [](int) { return wire("chat", "sel", "x"); });
    } else if (kind == QLatin1String("maxtext")) {
        // Texts at the limit as fast as they go; every other connection
        // starts with a 60 MiB one.
        const QByteArray atLimit = wire("chat", "sel", QByteArray(16 * 1024, 'x'));
        const QByteArray huge = wire("chat", "sel", QByteArray(60 * 1024 * 1024, 'x'));
        auto* sentHuge = new int(0);
        floodingClient(url, [=](int connection) {
            if (connection % 2 == 0 && *sentHuge < connection) {
                *sentHuge = connection;
                return huge;
            }
            return atLimit;
        });
    } else if (kind == QLatin1String("nonreaders")) {
        for (int i = 0; i < 8; ++i) {
            rawClient(
                port, self,
                [i](QTcpSocket* s) {
                    s->setReadBufferSize(1); // and never reads
                    s->write(kHandshake);
                    QTimer::singleShot(200, s, [s, i] {
                        s->write(bw::test::maskedTextFrame(
                            wire("login", "sessiz" + QByteArray::number(i))));
                    });
                },
                [](QTcpSocket*) {});
        }
        auto* sender = new QWebSocket;
        auto* timer = new QTimer;
        const QByteArray picture = [] {
            bw::ChatMessage m;
            m.Type = "image";
            m.ImageData = QByteArray(1024 * 1024, 'A');
            m.ImageFormat = "png";
            return bw::writeChatMessage(m);
        }();
        QObject::connect(sender, &QWebSocket::connected, [=] {
            sender->sendTextMessage(QString::fromUtf8(wire("login", "resimci")));
            timer->start(250);
        });
        QObject::connect(timer, &QTimer::timeout,
                         [=] { sender->sendTextMessage(QString::fromUtf8(picture)); });
        sender->open(url);
    } else if (kind == QLatin1String("handshakes") || kind == QLatin1String("idle")) {
        const bool partial = kind == QLatin1String("handshakes");
        // 2,000 connections that never finish their handshake, from 100
        // addresses; each one closed is opened again.
        auto* open = new std::function<void(int)>;
        *open = [=](int i) {
            rawClient(
                port, QHostAddress(QStringLiteral("127.0.1.%1").arg(i % 100 + 1)),
                [i, partial](QTcpSocket* s) {
                    if (partial && i % 2) {
                        s->write("GET /ws HTTP/1.1\r\nHost: x\r\n");
                    }
                },
                [=](QTcpSocket*) { QTimer::singleShot(50, [=] { (*open)(i); }); });
        };
        for (int i = 0; i < 2000; ++i) {
            (*open)(i);
        }
    } else if (kind == QLatin1String("passwords")) {
        // 3,000 password logins for a registered name, each closed as soon
        // as its login is sent; 100 at a time, from 60 addresses.
        auto* started = new int(0);
        auto* next = new std::function<void()>;
        *next = [=] {
            if (*started >= 3000) {
                return;
            }
            const int i = (*started)++;
            rawClient(
                port, QHostAddress(QStringLiteral("127.0.2.%1").arg(i % 60 + 1)),
                [](QTcpSocket* s) {
                    s->write(kHandshake);
                    QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                        if (s->readAll().contains("\r\n\r\n")) {
                            s->write(bw::test::maskedTextFrame(
                                wire("login", "yonetici", {},
                                     "tahmin" + QByteArray::number(qintptr(s)))));
                            s->flush();
                            s->abort();
                        }
                    });
                },
                [=](QTcpSocket*) { QTimer::singleShot(0, [=] { (*next)(); }); });
        };
        for (int i = 0; i < 100; ++i) {
            (*next)();
        }
    } else if (kind == QLatin1String("httpbody")) {
        // Four GETs of the large file announcing a 100 GB body, which they
        // stream as fast as they can; each one closed is opened again.
        auto* open = new std::function<void(int)>;
        *open = [=](int i) {
            rawClient(
                httpPort, QHostAddress(QStringLiteral("127.0.4.%1").arg(i + 1)),
                [](QTcpSocket* s) {
                    s->write("GET /big.bin HTTP/1.1\r\nHost: x\r\nContent-Length: "
                             "100000000000\r\n\r\n");
                    auto* pump = new QTimer(s);
                    QObject::connect(pump, &QTimer::timeout, s, [s] {
                        while (s->bytesToWrite() < 4 * 1024 * 1024) {
                            s->write(QByteArray(64 * 1024, 'x'));
                        }
                    });
                    QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
                    pump->start(1);
                },
                [=](QTcpSocket*) { QTimer::singleShot(10, [=] { (*open)(i); }); });
        };
        for (int i = 0; i < 4; ++i) {
            (*open)(i);
        }
    } else if (kind == QLatin1String("httpheads")) {
        // 2,000 connections from 10 addresses that send half a request head
        // and then a byte a second; each one closed is opened again.
        auto* open = new std::function<void(int)>;
        *open = [=](int i) {
            rawClient(
                httpPort, QHostAddress(QStringLiteral("127.0.3.%1").arg(i % 10 + 1)),
                [](QTcpSocket* s) {
                    s->write("GET /big.bin HTTP/1.1\r\nHost: x\r\nX-Slow: ");
                    auto* drip = new QTimer(s);
                    QObject::connect(drip, &QTimer::timeout, s, [s] { s->write("x"); });
                    drip->start(1000);
                },
                [=](QTcpSocket*) { QTimer::singleShot(50, [=] { (*open)(i); }); });
        };
        for (int i = 0; i < 2000; ++i) {
            (*open)(i);
        }
    } else if (kind == QLatin1String("httppipeline")) {
        // Three connections, each with 3,000 GETs of the 64 MiB file sent
        // at once, reading (and dropping) all that comes back.
        const QByteArray requests =
            QByteArray("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n").repeated(3000);
        auto* open = new std::function<void(int)>;
        *open = [=](int i) {
            rawClient(
                httpPort, QHostAddress(QStringLiteral("127.0.5.%1").arg(i + 1)),
                [requests](QTcpSocket* s) {
                    s->write(requests);
                    QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
                },
                [=](QTcpSocket*) { QTimer::singleShot(10, [=] { (*open)(i); }); });
        };
        for (int i = 0; i < 3; ++i) {
            (*open)(i);
        }
    } else {
        std::fprintf(stderr, "unknown attack %s\n", qPrintable(kind));
        return 2;
    }
    return QCoreApplication::exec();
}

int runAttacks(const QStringList& args) {
    const qint64 seconds = args.size() > 2 ? args[2].toLongLong() : 8;
    QTemporaryDir dir;
    const QString users = dir.filePath(QStringLiteral("users.json"));
    for (const auto& [name, password] :
         {std::pair{"yonetici", "gizli-parola"}, std::pair{"operator", "parola"}}) {
        QProcess tool;
        tool.start(QCoreApplication::applicationDirPath() + "/brambleway-server",
                   {"user", "add", name, "--chat-users", users});
        tool.write(QByteArray(password) + "\n");
        tool.closeWriteChannel();
        tool.waitForFinished(30000);
    }
    std::printf("%d bystanders, one public message each per 100 ms, %lld s per attack\n",
                kBystanders, static_cast<long long>(seconds));
    std::printf("%-12s %10s %10s %14s %14s %16s\n", "attack", "p99 ms", "max ms", "lost",
                "server RSS MiB", "fresh login ms");
    bool met = true;
    QStringList attacks{"none",      "flood",    "maxtext",   "nonreaders",  "handshakes",
                        "passwords", "httpbody", "httpheads", "httppipeline"};
    if (args.size() > 3) {
        attacks = args.mid(3);
    }
    for (const QString& attack : attacks) {
        const Figures f = measure(attack, seconds, users);
        const qint64 lost = f.expected - std::min(f.delivered, f.expected);
        std::printf("%-12s %10.1f %10.1f %7lld/%-6lld %14.0f %16.1f\n", qPrintable(attack), f.p99,
                    f.max, static_cast<long long>(lost), static_cast<long long>(f.expected),
                    double(f.peakRssKiB) / 1024.0, f.freshLoginMs);
        std::fflush(stdout);
        met = met && f.p99 < 100 && lost == 0 && f.peakRssKiB < 1024 * 1024 &&
              f.freshLoginMs >= 0 && f.freshLoginMs < 2000;
    }
    std::printf("goals (p99 < 100 ms, nothing lost, RSS < 1 GiB, fresh login < 2 s): %s\n",
                met ? "met" : "NOT met");
    return met ? 0 : 1;
}
