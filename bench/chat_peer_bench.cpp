// What a hostile chat server can make the launcher's chat windows do: the
// public chat window (offscreen) logged in to a scripted WebSocket peer on
// loopback, which then sends
//   - 3,000 users online, then 100 joins and 100 leaves: how long until the
//     online list shows them, and the GUI thread's longest pause;
//   - 40 pictures of 5500 x 5500 (solid-colour PNGs of about 100 KB): the
//     window side's resident memory after they are shown, and how long a
//     text sent right after them takes to show;
//   - 3,000 private messages from distinct names: how many windows opened.
//   build/bin/chat_peer_bench [USERS=3000] [PICTURES=40] [PRIVATE=3000]

#include "core/chat/chat_client.h"
#include "event_loop_watch.h"
#include "gui/app_services.h"
#include "gui/chat_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// VmRSS of this process, in MiB.
double rssMib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2 && parts[0] == "VmRSS:") {
            return parts[1].toDouble() / 1024.0;
        }
    }
    return 0;
}

int countTopLevel(const QString& objectName) {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        count += w->objectName() == objectName && w->isVisible();
    }
    return count;
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int users = args.size() > 1 ? args[1].toInt() : 3000;
    const int pictures = args.size() > 2 ? args[2].toInt() : 40;
    const int privates = args.size() > 3 ? args[3].toInt() : 3000;

    QWebSocketServer server(QStringLiteral("peer"), QWebSocketServer::NonSecureMode);
    server.listen(QHostAddress::LocalHost, 0);
    QWebSocket* peer = nullptr;
    int received = 0;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        QObject::connect(peer, &QWebSocket::textMessageReceived,
                         [&](const QString&) { ++received; });
    });
    auto send = [&peer](const QString& json) { peer->sendTextMessage(json); };

    bw::gui::AppServices services(bw::GameFolder(QDir::currentPath()));
    services.chatClient().setChatServerHost(
        QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    QWidget* window = bw::gui::showChatWindow(services);
    window->findChild<QLineEdit*>("nicknameEntry")->setText("ben");
    window->findChild<QPushButton*>("connectBtn")->click();
    window->findChild<QDialog*>("loginDialog")->findChild<QPushButton*>("loginConfirm")->click();
    if (!spin([&] { return received == 1; }, 10000)) {
        std::fputs("the login did not arrive\n", stderr);
        return 1;
    }
    auto* list = window->findChild<QAbstractItemView*>("userList");
    auto* history = window->findChild<QWidget*>("chatHistory");
    auto rows = [list] { return list->model()->rowCount(); };
    // The screen reader's text of the newest line.
    auto lastLine = [history] {
        const auto labels = history->findChildren<QLabel*>();
        return labels.isEmpty() ? QString() : labels.last()->accessibleName();
    };

    // 3,000 users online.
    QString userList = QStringLiteral(R"({"type":"user_list","user_list":[{"nickname":"ben"})");
    for (int i = 1; i < users; ++i) {
        userList += QStringLiteral(R"(,{"nickname":"oyuncu%1","is_verified":%2})")
                        .arg(i)
                        .arg(i % 7 == 0 ? "true" : "false");
    }
    send(userList + "]}");
    if (!spin([&] { return rows() == users; }, 60000)) {
        std::fputs("the user list did not show\n", stderr);
        return 1;
    }
    std::printf("online list of %d users shown\n", users);

    TickWatch watch;
    QElapsedTimer clock;
    for (const bool join : {true, false}) {
        watch.restart();
        clock.start();
        for (int i = 0; i < 100; ++i) {
            send(join ? QStringLiteral(R"({"type":"%1","nickname":"yeni%2"})").arg("join").arg(i)
                      : QStringLiteral(R"({"type":"%1","nickname":"oyuncu%2"})")
                            .arg("leave")
                            .arg(i * 13 + 1));
        }
        const int want = join ? users + 100 : users;
        const bool shown = spin([&] { return rows() == want; }, 600000);
        // Let the view lay the rows out and paint before the clock stops.
        QApplication::processEvents();
        std::printf("100 %s at %d online: %s after %.0f ms; longest GUI pause %.0f ms\n",
                    join ? "joins" : "leaves", users, shown ? "shown" : "NOT SHOWN",
                    double(clock.nsecsElapsed()) / 1e6, watch.longestMs());
    }
    watch.timer.stop();

    // 40 pictures of 5500 x 5500.
    QImage solid(5500, 5500, QImage::Format_RGB32);
    solid.fill(QColor(40, 120, 200));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    solid.save(&buffer, "PNG");
    solid = QImage();
    const QString picture =
        QStringLiteral(R"({"type":"image","nickname":"resimci","image_data":"%1","timestamp":1})")
            .arg(QString::fromLatin1(png.toBase64()));
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    const double before = rssMib();
    watch.restart();
    clock.start();
    for (int i = 0; i < pictures; ++i) {
        send(picture);
    }
    send(R"({"type":"chat","nickname":"resimci","message":"resimlerden sonra","timestamp":2})");
    const bool textShown = spin([&] { return lastLine().endsWith("resimlerden sonra"); }, 600000);
    const double textMs = double(clock.nsecsElapsed()) / 1e6;
    const double textGap = watch.longestMs();
    // Every thumbnail drawn.
    spin(
        [&] {
            const auto buttons = history->findChildren<QPushButton*>("imageButton");
            int drawn = 0;
            for (QPushButton* b : buttons) {
                drawn += !b->icon().isNull();
            }
            return drawn >= pictures;
        },
        600000);
    const double allMs = double(clock.nsecsElapsed()) / 1e6;
    const double after = rssMib();
    std::printf("%d pictures of 5500 x 5500 (PNG %lld KB each): the text after them %s after "
                "%.0f ms (longest GUI pause %.0f ms); every thumbnail after %.0f ms\n",
                pictures, qint64(png.size() / 1024), textShown ? "shown" : "NOT SHOWN", textMs,
                textGap, allMs);
    std::printf("window side RSS: %.0f MiB before the pictures, %.0f MiB after (+%.0f MiB)\n",
                before, after, after - before);
    watch.timer.stop();

    // 3,000 private messages from distinct names.
    watch.restart();
    clock.start();
    for (int i = 0; i < privates; ++i) {
        send(QStringLiteral(R"({"type":"private_message","nickname":"yabanci%1","target":"ben",)"
                            R"("message":"merhaba","timestamp":3})")
                 .arg(i));
    }
    send(R"({"type":"chat","nickname":"resimci","message":"son","timestamp":4})");
    spin([&] { return lastLine().endsWith(": son"); }, 600000);
    QApplication::processEvents();
    std::printf("%d private messages from distinct names: %d windows opened, %.0f ms, longest GUI "
                "pause %.0f ms, RSS %.0f MiB\n",
                privates, countTopLevel(QStringLiteral("privateChatWindow")),
                double(clock.nsecsElapsed()) / 1e6, watch.longestMs(), rssMib());
    watch.timer.stop();

    for (QWidget* w : QApplication::topLevelWidgets()) {
        w->close();
    }
    return 0;
}
