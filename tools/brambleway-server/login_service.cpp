#include "login_service.h"

#include <QTcpSocket>

LoginService::LoginService(QObject* parent) : QObject(parent), admission_(kMaxPerAddress) {
    admission_.onConnection = [](QTcpSocket* socket) {
        socket->setReadBufferSize(4096);
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        Admission::setDeadline(socket, kTimeoutMs);
    };
}

bool LoginService::listen(const QHostAddress& address, quint16 port) {
    return admission_.listen(address, port);
}
