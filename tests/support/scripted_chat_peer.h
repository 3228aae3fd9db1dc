#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWebSocket>
#include <QWebSocketServer>

namespace bw::test {

// A chat server that a test scripts, on a free loopback port: it takes one
// client at a time, records every text message the client sends and sends
// what the test gives it.
class ScriptedChatPeer {
  public:
    ScriptedChatPeer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QWebSocketServer::newConnection, &server_, [this] {
            socket = server_.nextPendingConnection();
            socket->setParent(&server_);
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                             [this](const QString& text) { received << text.toUtf8(); });
        });
    }
    bool listening() const { return server_.isListening(); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(server_.serverPort()); }
    void send(const QString& json) { socket->sendTextMessage(json); }

    QPointer<QWebSocket> socket; // the client's connection
    QList<QByteArray> received;

  private:
    QWebSocketServer server_{QStringLiteral("peer"), QWebSocketServer::NonSecureMode};
};

} // namespace bw::test
