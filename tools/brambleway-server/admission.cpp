/*
 * Lets TCP connections in from a Listener, limits how many each peer address holds at once, and
 * gives sockets an abort deadline with random spread. Each newConnection makes takeConnections
 * drain every pending socket. An admitted socket is counted in perAddress_ and its address
 * remembered in counted_. release undoes that count exactly once, whether it is called directly or
 * runs when the socket is destroyed. A deadline is a named single-shot QTimer child of the socket,
 * so it dies with the socket and a later setDeadline reuses it.
 */
#include "admission.h"

#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

namespace bw::server {

namespace {
// Object name that marks the deadline timer among the socket's direct children.
const char* const kDeadlineName = "bw-deadline";
constexpr int kMaxWaitingConnections = 1024; // accepted, not yet handed on
} // namespace

Admission::Admission(int maxPerAddress, QObject* parent)
    : QObject(parent), maxPerAddress_(maxPerAddress) {
    listener_.setMaxPendingConnections(kMaxWaitingConnections);
    connect(&listener_, &QTcpServer::newConnection, this, &Admission::takeConnections);
}

bool Admission::listen(const QHostAddress& address, quint16 port) {
    return listener_.start(address, port);
}

void Admission::takeConnections() {
    while (QTcpSocket* socket = listener_.nextPendingConnection()) {
        const QString address = socket->peerAddress().toString();
        // operator[] inserts a zero count for an address not yet seen, so a rejection with count 0
        // (a limit of 0 or less) removes the entry again and rejected addresses do not pile up.
        int& count = perAddress_[address];
        if (count >= maxPerAddress_) {
            if (count == 0) {
                perAddress_.remove(address);
            }
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++count;
        // The address is stored because by the time destroyed fires, the QTcpSocket part of the
        // object is already gone and its peer address can no longer be read.
        counted_.insert(socket, address);
        connect(socket, &QObject::destroyed, this, [this, socket] { release(socket); });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        emit connection(socket);
    }
}

void Admission::release(const QTcpSocket* socket) {
    // An unknown socket returns at once, so a release followed by the destroyed handler lowers the
    // count only once.
    const auto counted = counted_.find(socket);
    if (counted == counted_.end()) {
        return;
    }
    const auto it = perAddress_.find(counted.value());
    counted_.erase(counted);
    if (it != perAddress_.end() && --it.value() <= 0) {
        perAddress_.erase(it);
    }
}

int Admission::spreadOut(int ms) {
    // Example: ms 1000 gives bounded(251), so 1000 to 1250; ms below 4 gives bounded(1), which
    // adds nothing.
    return ms + int(QRandomGenerator::global()->bounded(ms / 4 + 1));
}

void Admission::setDeadline(QTcpSocket* socket, int ms) {
    auto* timer =
        socket->findChild<QTimer*>(QLatin1String(kDeadlineName), Qt::FindDirectChildrenOnly);
    if (!timer) {
        timer = new QTimer(socket);
        timer->setObjectName(QLatin1String(kDeadlineName));
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, &QAbstractSocket::abort);
    }
    // start restarts a running timer, so each call replaces the earlier deadline.
    timer->start(spreadOut(ms));
}

void Admission::clearDeadline(QTcpSocket* socket) {
    if (auto* timer =
            socket->findChild<QTimer*>(QLatin1String(kDeadlineName), Qt::FindDirectChildrenOnly)) {
        timer->stop();
    }
}

} // namespace bw::server
