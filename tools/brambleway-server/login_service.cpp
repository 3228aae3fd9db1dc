#include "login_service.h"

#include <QTcpSocket>

LoginService::LoginService(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool LoginService::listen(const QHostAddress& address, quint16 port) {
    return server_.start(address, port);
}
