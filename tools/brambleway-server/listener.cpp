#include "listener.h"

#include "base/log.h"
#include "platform/accept_connection.h"

#include <QTcpSocket>

namespace bw::server {

using bw::platform::AcceptResult;

namespace {
constexpr int kRetryMs = 1000;
}

Listener::Listener(QObject* parent) : QTcpServer(parent) {
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, &Listener::resume);
}

// The notifier goes before QTcpServer closes the socket it watches.
Listener::~Listener() = default;

bool Listener::start(const QHostAddress& address, quint16 port) {
    if (!listen(address, port)) {
        return false;
    }
    pauseAccepting(); // for good: QTcpServer's own notifier stays off
    notifier_ = std::make_unique<QSocketNotifier>(socketDescriptor(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &Listener::acceptWaiting);
    return true;
}

void Listener::acceptWaiting() {
    int accepted = 0;
    while (waiting_ < maxPendingConnections()) {
        const AcceptResult result = bw::platform::acceptConnection(socketDescriptor());
        if (result.status == AcceptResult::NoneWaiting) {
            break;
        }
        if (result.status == AcceptResult::PeerGone) {
            continue;
        }
        if (result.status == AcceptResult::Unavailable) {
            pause(result.error);
            break;
        }
        if (short_) {
            short_ = false;
            bw::logLine(QStringLiteral("%1: accepting connections again").arg(name()));
        }
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(result.descriptor)) {
            bw::platform::closeConnection(result.descriptor);
            delete socket;
            continue;
        }
        // A descriptor is free again when a connection ends.
        connect(socket, &QObject::destroyed, this, [this] {
            if (retry_.isActive()) {
                resume();
            }
        });
        addPendingConnection(socket);
        ++waiting_;
        ++accepted;
    }
    if (waiting_ >= maxPendingConnections()) {
        notifier_->setEnabled(false); // until nextPendingConnection() makes room
    }
    if (accepted > 0) {
        emit newConnection();
    }
}

// Taking a connection switches QTcpServer's own notifier back on: ours steps
// aside meanwhile (some event dispatchers keep one notifier per socket) and
// QTcpServer's goes off again before the event loop can see it.
QTcpSocket* Listener::nextPendingConnection() {
    notifier_->setEnabled(false);
    QTcpSocket* socket = QTcpServer::nextPendingConnection();
    pauseAccepting();
    if (socket) {
        --waiting_;
    }
    notifier_->setEnabled(!retry_.isActive() && waiting_ < maxPendingConnections());
    return socket;
}

void Listener::pause(const QString& reason) {
    notifier_->setEnabled(false);
    retry_.start();
    if (!short_) {
        short_ = true;
        bw::logLine(QStringLiteral("%1: cannot accept connections (%2); waiting until one ends")
                        .arg(name(), reason));
    }
}

// The notifier calls acceptWaiting() on the next turn of the event loop if
// a connection waits; resume() may run inside a socket's destructor.
void Listener::resume() {
    retry_.stop();
    notifier_->setEnabled(waiting_ < maxPendingConnections());
}

QString Listener::name() const {
    return QStringLiteral("%1:%2").arg(serverAddress().toString()).arg(serverPort());
}

} // namespace bw::server
