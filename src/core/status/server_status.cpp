#include "core/status/server_status.h"

#include "base/log.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <optional>

namespace bw {

namespace {

struct Endpoint {
    QString host;
    quint16 port = 0;
};

// Splits "host:port" the way a dialer does: an IPv6 address must stand in
// brackets, and the port must be a number from 0 to 65535.
std::optional<Endpoint> splitAddress(const QString& address, QString* error) {
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
        *error = QStringLiteral("address %1: missing port in address").arg(address);
        return std::nullopt;
    }
    QString host = address.left(colon);
    const QString portText = address.mid(colon + 1);
    if (host.startsWith(QLatin1Char('['))) {
        if (!host.endsWith(QLatin1Char(']'))) {
            *error = QStringLiteral("address %1: missing ']' in address").arg(address);
            return std::nullopt;
        }
        host = host.mid(1, host.size() - 2);
    } else if (host.contains(QLatin1Char(':'))) {
        *error = QStringLiteral("address %1: too many colons in address").arg(address);
        return std::nullopt;
    }
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    if (!ok || port > 65535 || portText.startsWith(QLatin1Char('+'))) {
        *error = QStringLiteral("address %1: invalid port").arg(address);
        return std::nullopt;
    }
    return Endpoint{host, quint16(port)};
}

} // namespace

bool checkServerStatus(const QString& host, qint64 port) {
    const QString address = host + QLatin1Char(':') + QString::number(port);
    auto connectFailed = [&address](const QString& reason) {
        printLine(QStringLiteral("Sunucuya bağlanılamadı (%1): %2").arg(address, reason));
        return false;
    };

    QString error;
    const auto endpoint = splitAddress(address, &error);
    if (!endpoint) {
        return connectFailed(QStringLiteral("dial tcp: ") + error);
    }

    QTcpSocket socket;
    QElapsedTimer timer;
    timer.start();
    socket.connectToHost(endpoint->host, endpoint->port);
    if (!socket.waitForConnected(kProbeTimeoutMs)) {
        if (socket.error() == QAbstractSocket::SocketTimeoutError ||
            timer.elapsed() >= kProbeTimeoutMs) {
            return connectFailed(QStringLiteral("dial tcp %1: i/o timeout").arg(address));
        }
        return connectFailed(QStringLiteral("dial tcp %1: %2").arg(address, socket.errorString()));
    }

    const qint64 written = socket.write(kProbePacket, sizeof kProbePacket);
    const bool sent =
        written == qint64(sizeof kProbePacket) && socket.waitForBytesWritten(kProbeTimeoutMs);
    if (!sent) {
        printLine(QStringLiteral("Paket gönderilemedi: ") + socket.errorString());
        socket.abort();
        return false;
    }
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState) {
        socket.waitForDisconnected(kProbeTimeoutMs);
    }
    return true;
}

} // namespace bw
