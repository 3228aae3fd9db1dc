/*
 * Accepts connections through Admission, caps each socket's read buffer at 4096 bytes, reads and
 * throws away whatever arrives and gives each socket a deadline, so a probe holds little and never
 * lingers.
 */
#include "login_service.h"

#include <QTcpSocket>

namespace bw::server {

LoginService::LoginService(QObject* parent) : QObject(parent), admission_(kMaxPerAddress) {
    connect(&admission_, &Admission::connection, this, [](QTcpSocket* socket) {
        socket->setReadBufferSize(4096);
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        Admission::setDeadline(socket, kTimeoutMs);
    });
}

bool LoginService::listen(const QHostAddress& address, quint16 port) {
    return admission_.listen(address, port);
}

} // namespace bw::server
