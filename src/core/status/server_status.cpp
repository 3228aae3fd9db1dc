/*
 * Probes a login server by opening a TCP connection, sending the probe packet and hanging up.
 * checkServerStatus first joins host and port and splits them again with splitAddress, so a bad
 * address gets the same error text a dialer would give. Name lookup, then connection attempts to
 * each resolved address in turn, run in one local event loop under a single deadline timer. The
 * lambdas share `step`, `error`, `candidates` and `lookupId`; `finish` records only the first
 * outcome and stops the loop, and that outcome then chooses the message printed and the result.
 */
#include "core/status/server_status.h"

#include "base/log.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>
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
    // The last colon is taken so an IPv6 host keeps its own colons: in "[::1]:80" the colon at
    // index 5 gives host "[::1]" and port "80".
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
        // Strips the brackets: "[::1]" becomes "::1", which QHostAddress can then parse as a
        // literal.
        host = host.mid(1, host.size() - 2);
    } else if (host.contains(QLatin1Char(':'))) {
        *error = QStringLiteral("address %1: too many colons in address").arg(address);
        return std::nullopt;
    }
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    // An empty or non-numeric port fails `ok`, for example "host:" or "host:-1". A leading '+' is
    // refused even when the number parses.
    if (!ok || port > 65535 || portText.startsWith(QLatin1Char('+'))) {
        *error = QStringLiteral("address %1: invalid port").arg(address);
        return std::nullopt;
    }
    return Endpoint{host, quint16(port)};
}

} // namespace

bool checkServerStatus(const QString& host, qint64 port) {
    // The port is a qint64, so 70000 or -1 reaches splitAddress as text and is refused there as
    // "invalid port".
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

    // Name lookup and connection run in a local event loop under one
    // deadline; a blocking lookup would have no limit of its own.
    enum class Step { Pending, Sent, SendFailed, ConnectFailed, TimedOut };
    Step step = Step::Pending;
    QEventLoop loop;
    QTcpSocket socket;
    QList<QHostAddress> candidates;
    int lookupId = -1;
    // Only the first outcome counts: a socket error or lookup answer that arrives after the
    // timeout changes nothing.
    auto finish = [&](Step outcome) {
        if (step == Step::Pending) {
            step = outcome;
            loop.quit();
        }
    };
    // Tries the resolved addresses in turn, as a dialer does.
    auto connectNext = [&] {
        // connectNext also runs queued, so it can arrive after an outcome is already set; then it
        // must not open another connection.
        if (step != Step::Pending) {
            return;
        }
        if (candidates.isEmpty()) {
            finish(Step::ConnectFailed);
            return;
        }
        // Clears the state of the previous failed attempt before the next address is tried.
        socket.abort();
        socket.connectToHost(candidates.takeFirst(), endpoint->port);
    };

    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, [&] {
        error = socket.errorString();
        // Queued, so the socket is restarted after its error signal has returned rather than from
        // inside it. `error` keeps the latest attempt's text for the final message.
        QMetaObject::invokeMethod(&loop, connectNext, Qt::QueuedConnection);
    });
    QObject::connect(&socket, &QAbstractSocket::connected, &loop, [&] {
        // Sent means handed to the system: a peer that has already hung up
        // does not make the write fail.
        const bool sent =
            socket.write(kProbePacket, sizeof kProbePacket) == qint64(sizeof kProbePacket) &&
            socket.flush() && socket.bytesToWrite() == 0;
        // Captured even on success; it is only printed on SendFailed.
        error = socket.errorString();
        finish(sent ? Step::Sent : Step::SendFailed);
    });

    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5% early
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { finish(Step::TimedOut); });
    deadline.start(kProbeTimeoutMs);

    if (QHostAddress literal; literal.setAddress(endpoint->host)) {
        candidates = {literal};
        connectNext();
    } else {
        lookupId = QHostInfo::lookupHost(endpoint->host, &loop, [&](const QHostInfo& info) {
            lookupId = -1;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
                error = info.errorString();
                finish(Step::ConnectFailed);
                return;
            }
            candidates = info.addresses();
            connectNext();
        });
    }
    // The outcome may already be known here. A quit before exec does not stop a later exec, which
    // would then run until the deadline.
    if (step == Step::Pending) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // The lookup has not answered, so the loop ended on the deadline; the pending lookup is
    // aborted.
    if (lookupId >= 0) {
        QHostInfo::abortHostLookup(lookupId);
    }

    switch (step) {
    case Step::Sent:
        // Sent: the probe hangs up without reading any reply.
        socket.disconnectFromHost();
        return true;
    case Step::SendFailed:
        printLine(QStringLiteral("Paket gönderilemedi: ") + error);
        socket.abort();
        return false;
    case Step::TimedOut:
        socket.abort();
        return connectFailed(QStringLiteral("dial tcp %1: i/o timeout").arg(address));
    case Step::Pending:
    case Step::ConnectFailed:
        break;
    }
    socket.abort();
    // Lookup or connect failure: `error` holds the text of the last lookup or of the last address
    // tried.
    return connectFailed(QStringLiteral("dial tcp %1: %2").arg(address, error));
}

} // namespace bw
