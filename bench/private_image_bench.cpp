// Sending a 10 MiB picture from a private chat window through the local chat
// server: how long the GUI thread's event loop goes without a tick while the
// picture is read, encoded and sent (goal: under 50 ms), and while the
// server's copy comes back and is shown. Beside it, coreutils `base64` on the
// same file, for scale.
//   build/bin/private_image_bench [MEBIBYTES=10]

#include "blocking_chat_connection.h"
#include "event_loop_watch.h"
#include "gui/app_services.h"
#include "gui/chat_window.h"
#include "gui/chat_window_frame.h"
#include "gui/private_chat_window.h"
#include "local_chat_server.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int mebibytes = app.arguments().size() > 1 ? app.arguments()[1].toInt() : 10;

    QTemporaryDir root;
    LocalChatServer server;
    const quint16 port = server.port();
    if (port == 0) {
        std::fputs("the server did not start\n", stderr);
        return 1;
    }
    const QString host = QStringLiteral("127.0.0.1:%1").arg(port);
    bw::gui::AppServices services(bw::GameFolder(QDir::currentPath()));
    services.chatClient().setChatServerHost(host);

    // A noise picture: PNG cannot shrink it, so the file is about its pixels.
    const int side = int(std::sqrt(double(mebibytes) * 1024 * 1024 / 3));
    QImage noise(side, side, QImage::Format_RGB888);
    for (int y = 0; y < side; ++y) {
        QRandomGenerator(quint32(y))
            .fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.bytesPerLine() / 4);
    }
    const QString path = root.path() + "/gurultu.png";
    noise.save(path, "PNG", 0);
    const qint64 fileSize = QFileInfo(path).size();

    // The receiver: a second client that waits for the picture.
    auto receiver = bw::ChatConnection::dial(host).value();
    bw::ChatMessage login;
    login.Type = "login";
    login.Nickname = "alici";
    receiver->send(login).value();
    receiver->read().value();
    std::atomic<bool> arrived = false;
    std::atomic<bool> textFirst = false;

    // The sender: the launcher's public window, logged in, and its private
    // window to the receiver.
    QWidget* window = bw::gui::showChatWindow(services);
    window->findChild<QLineEdit*>("nicknameEntry")->setText("gonderen");
    window->findChild<QPushButton*>("connectBtn")->click();
    window->findChild<QDialog*>("loginDialog")->findChild<QPushButton*>("loginConfirm")->click();
    auto* users = window->findChild<QAbstractItemView*>("userList");
    if (!spin([users] { return users->model()->rowCount() == 2; })) {
        std::fputs("the login did not finish\n", stderr);
        return 1;
    }
    std::thread reader([&receiver, &arrived, &textFirst] {
        bool sawText = false;
        for (;;) {
            auto m = receiver->read();
            if (m && m->Type == "private_message" && m->ImageData.isEmpty()) {
                sawText = true;
                continue;
            }
            if (!m || m->Type == "private_message") {
                textFirst = sawText;
                arrived = true;
                return;
            }
        }
    });
    auto* frame = services.privateChatWindows().showPrivateChatWindow("alici");
    auto* entry = frame->findChild<QLineEdit*>("privateMessageEntry");

    TickWatch watch;
    // Idle for comparison: the same loop with nothing to do.
    watch.restart();
    spin([&watch] { return watch.clock.elapsed() >= 500; });
    const double idleMs = watch.longestMs();

    watch.restart();
    QElapsedTimer total;
    total.start();
    emit frame->filesDropped({QUrl::fromLocalFile(path)}); // the image drop rule
    // A text typed while the picture is being read and encoded: how long the
    // GUI thread takes to send it, and until the socket has written it (the
    // entry is emptied then).
    entry->setText(QStringLiteral("resim geliyor"));
    QElapsedTimer textClock;
    textClock.start();
    QTest::keyClick(entry, Qt::Key_Return);
    const double textMs = double(textClock.nsecsElapsed()) / 1e6;
    const bool textSent = spin([entry] { return entry->text().isEmpty(); }, 10000);
    const double writtenMs = double(textClock.nsecsElapsed()) / 1e6;
    spin([&arrived] { return bool(arrived); });
    const double sendMs = double(total.elapsed());
    const double sendGapMs = watch.longestMs();
    watch.restart();
    spin([frame] { return !frame->findChildren<QPushButton*>("imageButton").isEmpty(); });
    const double echoMs = double(total.elapsed());
    const double echoGapMs = watch.longestMs();
    watch.timer.stop();
    reader.join();

    QElapsedTimer toolClock;
    toolClock.start();
    QProcess tool;
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.start("base64", {"-w0", path});
    const bool toolRan = tool.waitForFinished(60000) && tool.exitCode() == 0;
    const double toolMs = double(toolClock.elapsed());

    std::printf("picture: %.1f MiB PNG (%d x %d)\n", double(fileSize) / 1048576.0, side, side);
    std::printf("read, encode, send to the peer: %.0f ms; longest GUI gap %.1f ms (goal < 50)\n",
                sendMs, sendGapMs);
    std::printf("server's copy shown in the window: %.0f ms after the drop; longest GUI gap "
                "%.1f ms\n",
                echoMs, echoGapMs);
    std::printf("a text sent meanwhile: %.2f ms on the GUI thread, %s after %.1f ms, %s\n", textMs,
                textSent ? "written" : "NOT WRITTEN", writtenMs,
                textFirst ? "arrived before the picture" : "arrived AFTER the picture");
    std::printf("idle event loop, longest gap: %.1f ms\n", idleMs);
    if (toolRan) {
        std::printf("base64 -w0 on the same file: %.0f ms; send / base64 = %.1f\n", toolMs,
                    sendMs / std::max(toolMs, 1.0));
    }

    for (QWidget* w : QApplication::topLevelWidgets()) {
        w->close();
    }
    receiver->close();
    return sendGapMs < 50 && textSent && textFirst ? 0 : 2;
}
