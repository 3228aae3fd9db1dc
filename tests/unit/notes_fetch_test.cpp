/*
 * Tests the notes fetchers against a small HTTP server on loopback whose handler picks each answer
 * and records every requested path. The checks cover which files are asked for, decoding of the
 * body, how each status counts, following redirects, keeping the HTTP client's own error text, one
 * overall timeout, refusing a non-HTTP address, and running the fetch from a worker thread.
 */
#include "core/notes/notes_fetch.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace bw;
using namespace std::chrono_literals;

namespace {

// A small HTTP/1.1 server on loopback. The handler gets the request path and
// writes the answer itself (or never answers).
class LoopbackHttp {
  public:
    using Handler = std::function<void(const QByteArray& path, QTcpSocket* socket)>;

    // Port 0 lets the system pick a free port, which url() reads back. Bytes are gathered until
    // the blank line that ends the headers. The second space-separated word of the request line is
    // taken as the path, recorded and handed to the handler, and the buffer is cleared for any
    // later request.
    explicit LoopbackHttp(Handler handler) : handler_(std::move(handler)) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                auto request = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    request->append(socket->readAll());
                    const qsizetype end = request->indexOf("\r\n\r\n");
                    if (end < 0 || request->isEmpty()) {
                        return;
                    }
                    const QByteArray path = request->split(' ').value(1);
                    paths << path;
                    request->clear();
                    handler_(path, socket);
                });
            }
        });
    }

    QString url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }

    // Connection: close and the disconnect make each request use its own connection. extraHeaders
    // must end in CRLF.
    static void answer(QTcpSocket* socket, int status, const QByteArray& body,
                       const QByteArray& extraHeaders = {}) {
        socket->write("HTTP/1.1 " + QByteArray::number(status) +
                      " X\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body);
        socket->disconnectFromHost();
    }

    QList<QByteArray> paths;

  private:
    QTcpServer server_;
    Handler handler_;
};

// The two fetchers append /updatenotes.txt and /oynanis.txt to the base. The byte \xFE, which is
// not valid UTF-8, must come out as the letter expected. A 200 with an empty body succeeds with an
// empty string.
TEST(NotesFetch, DecodesBodyAndAsksForTheRightFiles) {
    LoopbackHttp server([](const QByteArray& path, QTcpSocket* socket) {
        LoopbackHttp::answer(socket, 200,
                             path.endsWith("/oynanis.txt") ? "" : "Yeni \xFE\x65y\r\n");
    });
    const QString base = server.url("/notes");

    const auto update = fetchUpdateNotes(base);
    ASSERT_TRUE(update) << qPrintable(update.error().message);
    EXPECT_EQ(*update, QString::fromUtf8("Yeni şey\r\n"));
    const auto beginner = fetchOynanisNotes(base);
    ASSERT_TRUE(beginner) << qPrintable(beginner.error().message);
    EXPECT_EQ(*beginner, QString());
    // Nothing is cached: every call asks again.
    ASSERT_TRUE(fetchUpdateNotes(base));
    EXPECT_EQ(server.paths, QList<QByteArray>({"/notes/updatenotes.txt", "/notes/oynanis.txt",
                                               "/notes/updatenotes.txt"}));
}

// 204 is refused although it carries no body. Only 200 counts, and the message names the status.
TEST(NotesFetch, AnyStatusButOkIsAnError) {
    for (const int status : {404, 500, 204}) {
        LoopbackHttp server([status](const QByteArray&, QTcpSocket* socket) {
            LoopbackHttp::answer(socket, status, status == 204 ? "" : "hata");
        });
        const auto notes = fetchNotesFile(server.url("/notes/updatenotes.txt"));
        ASSERT_FALSE(notes) << status;
        EXPECT_EQ(notes.error().message, QStringLiteral("sunucu %1 döndü").arg(status));
    }
}

// origin answers every request with a 302 to target. The update notes end on a 200. The other file
// ends on a 404, and that final status becomes the error.
TEST(NotesFetch, FollowsRedirectsAndOnlyTheFinalStatusCounts) {
    LoopbackHttp target([](const QByteArray& path, QTcpSocket* socket) {
        if (path == "/yeni/updatenotes.txt") {
            LoopbackHttp::answer(socket, 200, "ta\xFE\xFDnd\xFD");
        } else {
            LoopbackHttp::answer(socket, 404, "yok");
        }
    });
    LoopbackHttp origin([&target](const QByteArray& path, QTcpSocket* socket) {
        const QByteArray to = path.endsWith("updatenotes.txt") ? "/yeni/updatenotes.txt" : "/yok";
        LoopbackHttp::answer(socket, 302, "", "Location: " + target.url(to).toUtf8() + "\r\n");
    });

    const auto moved = fetchUpdateNotes(origin.url("/notes"));
    ASSERT_TRUE(moved) << qPrintable(moved.error().message);
    EXPECT_EQ(*moved, QString::fromUtf8("taşındı"));

    const auto missing = fetchOynanisNotes(origin.url("/notes"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, QString::fromUtf8("sunucu 404 döndü"));
}

// The server redirects each path to itself. A plain QNetworkAccessManager request to the same URL
// gives the reference error, which fetchNotesFile must report unchanged.
TEST(NotesFetch, RedirectLoopKeepsTheClientsError) {
    LoopbackHttp loop([](const QByteArray& path, QTcpSocket* socket) {
        LoopbackHttp::answer(socket, 302, "", "Location: " + path + "\r\n");
    });
    const QString url = loop.url("/notes/updatenotes.txt");

    // What the HTTP client itself says about the same address.
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
    ASSERT_TRUE(QSignalSpy(reply.get(), &QNetworkReply::finished).wait(5000));
    ASSERT_EQ(reply->error(), QNetworkReply::TooManyRedirectsError);

    const auto notes = fetchNotesFile(url);
    ASSERT_FALSE(notes);
    EXPECT_EQ(notes.error().message, reply->errorString());
}

TEST(NotesFetch, OneTimeOutCoversTheWholeRequest) {
    // A server that never answers, and one that sends its body a byte at a
    // time (never idle, but never done in time either).
    LoopbackHttp silent([](const QByteArray&, QTcpSocket*) {});
    LoopbackHttp trickle([](const QByteArray&, QTcpSocket* socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("a"); });
        // At one byte every 20 ms the 1000-byte body would take 20 seconds. The timer is a child
        // of the socket, so it is deleted with the socket.
        timer->start(20);
    });
    for (LoopbackHttp* server : {&silent, &trickle}) {
        QElapsedTimer clock;
        clock.start();
        // A 400 ms limit appears in the message as 0.4 seconds. The 3 s bound only checks that the
        // call gave up early.
        const auto notes = fetchNotesFile(server->url("/updatenotes.txt"), 400ms);
        ASSERT_FALSE(notes);
        EXPECT_EQ(notes.error().message,
                  QString::fromUtf8("istek 0.4 saniyede tamamlanmadı (zaman aşımı)"));
        EXPECT_LT(clock.elapsed(), 3000);
    }
    EXPECT_EQ(kNotesFetchTimeout, 5000ms);
}

// A port that was bound and then closed refuses the connection. Only the word refused is checked,
// since the text comes from the HTTP client.
TEST(NotesFetch, ConnectionFailureKeepsTheClientsError) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    const auto notes = fetchUpdateNotes(QStringLiteral("http://127.0.0.1:%1").arg(port));
    ASSERT_FALSE(notes);
    EXPECT_TRUE(notes.error().message.contains(QStringLiteral("refused"), Qt::CaseInsensitive))
        << qPrintable(notes.error().message);

    // A file: URL is refused with a message that quotes the full address built from the base.
    const auto local = fetchUpdateNotes(QStringLiteral("file:///etc"));
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error().message,
              QString::fromUtf8("desteklenmeyen adres: \"file:///etc/updatenotes.txt\""));
}

// The fetch runs in QThread's run without the thread's own event loop. The main thread waits on
// finished through QSignalSpy, then deletes the finished thread.
TEST(NotesFetch, WorksFromAnotherThread) {
    LoopbackHttp server([](const QByteArray&, QTcpSocket* socket) {
        LoopbackHttp::answer(socket, 200, "\xDDpucu");
    });
    const QString base = server.url("/notes");
    // The result starts as a failure, so a fetch that never ran cannot pass.
    Result<QString> notes = fail(QStringLiteral("not run"));
    QPointer<QThread> thread(QThread::create([&] { notes = fetchUpdateNotes(base); }));
    QSignalSpy finished(thread.data(), &QThread::finished);
    thread->start();
    ASSERT_TRUE(finished.wait(5000));
    delete thread;
    ASSERT_TRUE(notes) << qPrintable(notes.error().message);
    EXPECT_EQ(*notes, QString::fromUtf8("İpucu"));
}

} // namespace
