#include "http_peer.h"

#include <QTcpSocket>

namespace bw::test {

HttpPeer::HttpPeer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                socket->setProperty("request",
                                    socket->property("request").toByteArray() + socket->readAll());
                const QByteArray request = socket->property("request").toByteArray();
                const qsizetype end = request.indexOf("\r\n\r\n");
                if (end < 0) {
                    return;
                }
                socket->setProperty("request", request.mid(end + 4));
                const QByteArray path = request.left(request.indexOf("\r\n")).split(' ').value(1);
                hits_[path] += 1;
                const Route route =
                    routes_.value(path, Route{response(404, "Not Found", "404 page not found\n")});
                socket->write(route.raw);
                if (!route.hang) {
                    socket->disconnectFromHost();
                }
            });
        }
    });
}

QString HttpPeer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

void HttpPeer::route(const QByteArray& path, const QByteArray& rawResponse, bool hang) {
    routes_.insert(path, Route{rawResponse, hang});
}

QByteArray HttpPeer::response(int code, const QByteArray& reason, const QByteArray& body,
                              const QByteArray& extraHeaders) {
    return "HTTP/1.1 " + QByteArray::number(code) + ' ' + reason +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" +
           extraHeaders + "\r\n" + body;
}

} // namespace bw::test
