// A long chat session: the public chat window (offscreen) logged in to the
// local chat server of brambleway-server while a second client, a child
// process of its own, sends steady public traffic with pictures. Prints the
// window side's resident memory at the start, every minute and at the end,
// with its peak.
//   build/bin/chat_soak_bench [MINUTES=10] [MESSAGES_PER_SECOND=5] [PICTURE_EVERY=10]
// The bench starts itself with --sender for the second client.

#include "core/chat/chat_client.h"
#include "core/chat/chat_message.h"
#include "gui/app_services.h"
#include "gui/chat_window.h"
#include "local_chat_server.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// VmRSS and VmHWM of this process, in KiB.
struct Memory {
    // VmRSS in KiB, taken from /proc/self/status; it stays 0 when that file cannot be opened or
    // has no such line.
    qint64 rss = 0;
    // VmHWM in KiB: the highest resident size this process has reached since it started, not just
    // since the baseline.
    qint64 peak = 0;
};

// Each line is split on single spaces after simplified() collapses its runs of tabs and spaces, so
// "VmRSS:\t  51200 kB" becomes three parts and parts[1] is the number.
Memory memory() {
    Memory m;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return m;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2 && parts[0] == "VmRSS:") {
            m.rss = parts[1].toLongLong();
        } else if (parts.size() >= 2 && parts[0] == "VmHWM:") {
            m.peak = parts[1].toLongLong();
        }
    }
    return m;
}

// KiB to MiB with one decimal, e.g. 51200 gives "50.0 MiB".
QString mib(qint64 kib) {
    return QString::number(double(kib) / 1024.0, 'f', 1) + " MiB";
}

// Flushed after every line, so each minute's report shows at once even when stdout is a pipe or
// file.
void print(const QString& line) {
    std::fputs(qPrintable(line + '\n'), stdout);
    std::fflush(stdout);
}

// A noisy picture, so that its PNG is not trivially small (about 40 KB).
QByteArray picturePng(int seed) {
    // Every pixel is random with alpha forced to 0xff; the same seed always yields the same
    // picture, and each sent count gives a different one.
    QImage image(160, 120, QImage::Format_RGB32);
    QRandomGenerator random(quint32(seed) + 1);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y, random.generate() | 0xff000000u);
        }
    }
    // The PNG is written into the byte array through a QBuffer, with no file involved.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The second client: logs in as "gonderen" and sends until killed.
int runSender(QCoreApplication& app, const QString& host, int perSecond, int pictureEvery) {
    // The socket, the timer and the counter live on this frame until exec() returns; both lambdas
    // capture them by reference.
    QWebSocket socket;
    QTimer timer;
    qint64 sent = 0;
    // Login goes first; the timer starts only after it, at 1000/perSecond ms, e.g. 5 gives 200 ms,
    // and a rate of 0 or less is clamped to 1 per second.
    QObject::connect(&socket, &QWebSocket::connected, [&] {
        bw::ChatMessage login;
        login.Type = "login";
        login.Nickname = "gonderen";
        socket.sendTextMessage(QString::fromUtf8(bw::writeChatMessage(login)));
        timer.start(1000 / std::max(1, perSecond));
    });
    // When the server drops the connection, the event loop quits, runSender returns and the child
    // process ends.
    QObject::connect(&socket, &QWebSocket::disconnected, &app, &QCoreApplication::quit);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        bw::ChatMessage m;
        m.Nickname = "gonderen";
        // With pictureEvery 10, counts 9, 19, 29… are pictures, so one message in ten; with 1
        // every message is a picture; 0 or less sends text only.
        if (pictureEvery > 0 && sent % pictureEvery == pictureEvery - 1) {
            m.Type = "image";
            m.ImageData = picturePng(int(sent)).toBase64();
            m.ImageFormat = "png";
        } else {
            m.Type = "chat";
            m.Message =
                "Mesaj " + QByteArray::number(sent) + ": bugün hava çok güzel, çarşıda görüşürüz.";
        }
        socket.sendTextMessage(QString::fromUtf8(bw::writeChatMessage(m)));
        ++sent;
    });
    // Nothing is sent before connected fires; the server's /ws path is on the given host and port.
    socket.open(QUrl(QStringLiteral("ws://") + host + QStringLiteral("/ws")));
    return app.exec();
}

// Recursive lookup by object name and type; yields nullptr when no such widget exists.
template <typename T> T* child(QWidget* window, const char* name) {
    return window->findChild<T*>(QString::fromLatin1(name));
}

} // namespace

int main(int argc, char* argv[]) {
    // Sender mode takes host, rate and picture period in the same order as the start() call below,
    // and needs no GUI, hence QCoreApplication.
    if (argc >= 5 && QByteArray(argv[1]) == "--sender") {
        QCoreApplication app(argc, argv);
        return runSender(app, QString::fromLocal8Bit(argv[2]), atoi(argv[3]), atoi(argv[4]));
    }
    // Offscreen by default so the bench runs without a display; a platform already set in the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Positional arguments; a non-number converts to 0, and 0 minutes skips the soak loop
    // entirely.
    const double minutes = args.size() > 1 ? args[1].toDouble() : 10.0;
    const int perSecond = args.size() > 2 ? args[2].toInt() : 5;
    const int pictureEvery = args.size() > 3 ? args[3].toInt() : 10;

    // Port 0 means the server printed no chat listening line within its waits.
    LocalChatServer server;
    const quint16 port = server.port();
    if (port == 0) {
        std::fputs("the server did not start\n", stderr);
        return 1;
    }
    const QString host = QStringLiteral("127.0.0.1:%1").arg(port);
    // The chat client is pointed at the local server before the window is created.
    bw::gui::AppServices services(bw::GameFolder(QDir::currentPath()));
    services.chatClient().setChatServerHost(host);

    QWidget* window = bw::gui::showChatWindow(services);
    // The login is driven through the window's own widgets: nickname, connect, then the login
    // dialog's confirm button.
    child<QLineEdit>(window, "nicknameEntry")->setText(QStringLiteral("dayanikli"));
    child<QPushButton>(window, "connectBtn")->click();
    child<QPushButton>(child<QDialog>(window, "loginDialog"), "loginConfirm")->click();
    QElapsedTimer wait;
    wait.start();
    // The message entry becoming enabled is taken as the sign of a finished login; the wait gives
    // up after 10 s.
    while (!child<QLineEdit>(window, "messageEntry")->isEnabled() && wait.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (!child<QLineEdit>(window, "messageEntry")->isEnabled()) {
        std::fputs("the window did not log in\n", stderr);
        return 1;
    }

    // The baseline is taken after login and before any traffic, so later growth comes from
    // received messages.
    const Memory start = memory();
    print(QStringLiteral("chat soak: %1 min, %2 messages/s, a picture every %3; window side RSS "
                         "at start %4")
              .arg(minutes)
              .arg(perSecond)
              .arg(pictureEvery)
              .arg(mib(start.rss)));

    // The sender is this same executable in --sender mode; forwarded channels put its output on
    // this console.
    QProcess sender;
    sender.setProcessChannelMode(QProcess::ForwardedChannels);
    sender.start(QCoreApplication::applicationFilePath(),
                 {"--sender", host, QString::number(perSecond), QString::number(pictureEvery)});

    // Lines are counted as widgets of a given object name anywhere under the history, which shows
    // how much the window still holds.
    QWidget* history = child<QWidget>(window, "chatHistory");
    const auto count = [history](const char* name) {
        return history->findChildren<QWidget*>(QString::fromLatin1(name)).size();
    };
    QElapsedTimer clock;
    clock.start();
    // Fractional minutes work, e.g. 0.5 gives 30000 ms.
    const qint64 total = qint64(minutes * 60'000);
    qint64 nextReport = 60'000;
    while (clock.elapsed() < total) {
        // Each pass handles pending events for at most 100 ms, so the clock is checked often.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        if (clock.elapsed() >= nextReport) {
            // Advancing by exactly 60000 rather than from now keeps reports on minute marks even
            // when a pass runs late.
            nextReport += 60'000;
            const Memory now = memory();
            print(QStringLiteral("  %1 min: RSS %2, peak %3, %4 text lines, %5 pictures shown")
                      .arg(clock.elapsed() / 60'000)
                      .arg(mib(now.rss), mib(now.peak))
                      .arg(count("chatLine"))
                      .arg(count("imageLine")));
        }
    }
    // Traffic stops before the final figures; waitForFinished makes sure the child is gone.
    sender.kill();
    sender.waitForFinished();
    // Let the lines still on their way land.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
    const Memory end = memory();
    // Taken as still connected when the client's chatConn() is non-null.
    const bool stillConnected = services.chatClient().chatConn() != nullptr;
    // The ratio of end to start RSS, e.g. 60 MiB over 50 MiB gives 1.20.
    print(QStringLiteral("window side RSS: start %1, end %2, peak %3 (end/start %4); %5 text "
                         "lines, %6 pictures shown; %7")
              .arg(mib(start.rss), mib(end.rss), mib(end.peak))
              .arg(double(end.rss) / double(start.rss), 0, 'f', 2)
              .arg(count("chatLine"))
              .arg(count("imageLine"))
              .arg(stillConnected ? QStringLiteral("still connected")
                                  : QStringLiteral("CONNECTION LOST")));
    // What the history held is given back when the window goes: what stays
    // above the start would be a leak.
    window->close();
    // Deferred deletions are flushed explicitly, here and after every pass below, because
    // processEvents runs here outside exec().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle.restart();
    while (settle.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
#ifdef __GLIBC__
    // Returns freed heap pages to the system so that RSS shows what is really still held; glibc
    // only.
    malloc_trim(0);
#endif
    print(QStringLiteral("after closing the window: RSS %1").arg(mib(memory().rss)));
    // Only a lost connection fails the run; memory figures never change the exit status.
    return stillConnected ? 0 : 1;
}
