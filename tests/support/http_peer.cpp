/*
 * Implements the scripted loopback HTTP server: each accepted socket gathers bytes in its
 * "request" property until a blank line ends a head, then the path from the request line picks a
 * Route whose fixed bytes or responder output are written back. Hits, last heads and bytes written
 * are counted per path. Hanging routes keep their sockets in hung_ until release writes the rest
 * and closes them.
 */
#include "http_peer.h"

#include <QTcpSocket>

namespace bw::test {

HttpPeer::HttpPeer() {
    // Port 0 lets the system choose a free port, which port() and url() then report.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        // Drains every pending connection, since one newConnection signal may stand for several.
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // A head may arrive over several readyRead calls, so bytes are appended to a
                // per-socket buffer kept as a property.
                socket->setProperty("request",
                                    socket->property("request").toByteArray() + socket->readAll());
                const QByteArray request = socket->property("request").toByteArray();
                const qsizetype end = request.indexOf("\r\n\r\n");
                if (end < 0) {
                    return;
                }
                // Bytes after the head stay buffered and, as request bodies are not parsed, become
                // the start of the next head.
                socket->setProperty("request", request.mid(end + 4));
                const QByteArray head = request.left(end);
                // The second space-separated word of the first line, query included: "GET /a?x
                // HTTP/1.1" gives "/a?x"; a missing word gives an empty path.
                const QByteArray path = request.left(request.indexOf("\r\n")).split(' ').value(1);
                hits_[path] += 1;
                lastRequests_[path] = head;
                const Route route =
                    routes_.value(path, Route{response(404, "Not Found", "404 page not found\n")});
                // A responder takes precedence over the raw bytes.
                const QByteArray raw = route.responder ? route.responder(head) : route.raw;
                bytesSent_ += raw.size();
                socket->write(raw);
                if (!route.hang) {
                    socket->disconnectFromHost();
                } else {
                    // The QPointer turns null if the socket is deleted after the client
                    // disconnects, which release checks.
                    hung_[path].append(socket);
                }
            });
        }
    });
}

QString HttpPeer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

void HttpPeer::release(const QByteArray& path, const QByteArray& rest) {
    // take removes the list, so a second release of the same path does nothing.
    for (const QPointer<QTcpSocket>& socket : hung_.take(path)) {
        if (socket) {
            bytesSent_ += rest.size();
            socket->write(rest);
            socket->disconnectFromHost();
        }
    }
}

void HttpPeer::route(const QByteArray& path, const QByteArray& rawResponse, bool hang) {
    routes_.insert(path, Route{rawResponse, hang});
}

void HttpPeer::respond(const QByteArray& path, Responder responder, bool hang) {
    routes_.insert(path, Route{{}, hang, std::move(responder)});
}

QByteArray HttpPeer::headerOf(const QByteArray& requestHead, const QByteArray& name) {
    for (const QByteArray& line : requestHead.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // colon > 0 skips lines without a name; trimming the value also drops the \r left by
        // splitting on \n.
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

HttpPeer::Responder HttpPeer::file(const QByteArray& content, const QByteArray& etag,
                                   qint64 cutAt) {
    return [content, etag, cutAt](const QByteArray& head) {
        const QByteArray range = headerOf(head, "Range");
        const QByteArray ifRange = headerOf(head, "If-Range");
        const QByteArray tag = etag.isEmpty() ? QByteArray() : "ETag: " + etag + "\r\n";
        QByteArray answer;
        QByteArray body;
        // Only open-ended ranges "bytes=N-" are served, and an If-Range must equal the etag;
        // anything else gets the full 200.
        if (range.startsWith("bytes=") && range.endsWith('-') &&
            (ifRange.isEmpty() || ifRange == etag)) {
            // Strips "bytes=" and the trailing '-': "bytes=100-" gives 100; a non-number gives 0.
            const qint64 from = range.mid(6, range.size() - 7).toLongLong();
            if (from >= content.size()) {
                return response(416, "Range Not Satisfiable", "",
                                "Content-Range: bytes */" + QByteArray::number(content.size()) +
                                    "\r\n");
            }
            body = content.mid(from);
            // For 10 bytes from 4 the head reads Content-Range bytes 4-9/10 with Content-Length 6.
            answer = "HTTP/1.1 206 Partial Content\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\nContent-Range: bytes " +
                     QByteArray::number(from) + '-' + QByteArray::number(content.size() - 1) + '/' +
                     QByteArray::number(content.size()) + "\r\n" + tag +
                     "Connection: close\r\n\r\n";
        } else {
            body = content;
            answer = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\nAccept-Ranges: bytes\r\n" + tag + "Connection: close\r\n\r\n";
        }
        // Content-Length still announces the whole body while only cutAt bytes follow, so the
        // client sees a body cut short.
        return answer + (cutAt >= 0 ? body.left(cutAt) : body);
    };
}

QByteArray HttpPeer::response(int code, const QByteArray& reason, const QByteArray& body,
                              const QByteArray& extraHeaders) {
    return "HTTP/1.1 " + QByteArray::number(code) + ' ' + reason +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" +
           extraHeaders + "\r\n" + body;
}

} // namespace bw::test
