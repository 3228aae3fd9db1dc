#pragma once

#include <QAnyStringView>
#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWebSocket>
#include <QWebSocketServer>

namespace bw::test {

// A chat server that a test scripts, on a free loopback port: it takes one
// client at a time (a new connection replaces the last), records every text
// message the client sends, and the size of each text frame, and sends what
// the test gives it; `loginAnswer`, when set, goes back at once in answer
// to a connection's first message. The client's connection (`socket`) also
// tells the request it opened with.
class ScriptedChatPeer {
  public:
    ScriptedChatPeer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QWebSocketServer::newConnection, &server_, [this] {
            socket = server_.nextPendingConnection();
            socket->setParent(&server_);
            QObject::connect(
                socket, &QWebSocket::textMessageReceived, socket,
                [this, socket = socket.data(), first = true](const QString& text) mutable {
                    received << text.toUtf8();
                    if (first && !loginAnswer.isEmpty()) {
                        socket->sendTextMessage(QString::fromUtf8(loginAnswer));
                    }
                    first = false;
                });
            QObject::connect(
                socket, &QWebSocket::textFrameReceived, socket,
                [this](const QString& frame, bool) { frameSizes << frame.toUtf8().size(); });
        });
    }
    bool listening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    // One text message to the client (UTF-8 when given bytes).
    void send(QAnyStringView json) { socket->sendTextMessage(json.toString()); }

    QPointer<QWebSocket> socket; // the client's connection
    QList<QByteArray> received;
    QList<qsizetype> frameSizes;
    QByteArray loginAnswer;

  private:
    QWebSocketServer server_{QStringLiteral("peer"), QWebSocketServer::NonSecureMode};
};

} // namespace bw::test
