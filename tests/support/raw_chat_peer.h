#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace bw::test {

// A WebSocket server written by hand on a TCP socket, for what a proper one
// never sends: frames cut off, garbage in place of the handshake.
class RawPeer {
  public:
    // handshake: the bytes sent in answer to the opening request (the
    // proper 101 answer when empty). afterLogin: sent once the client's
    // first frame has arrived, then the connection is closed.
    RawPeer(QByteArray handshake, QByteArray afterLogin, bool hangUp = true)
        : handshake_(std::move(handshake)), afterLogin_(std::move(afterLogin)), hangUp_(hangUp) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            QTcpSocket* socket = server_.nextPendingConnection();
            socket_ = socket;
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, socket] { onData(socket); });
        });
    }
    quint16 port() const { return server_.serverPort(); }

    // From the client's login on, nothing more is read: what the client
    // writes then fills the system's buffers and stays there.
    void stopReadingAfterLogin() { stopReading_ = true; }
    // Bytes that have arrived but are not read.
    qint64 unread() const { return socket_ ? socket_->bytesAvailable() : 0; }
    // Drops the connection at once.
    void abort() {
        if (socket_) {
            socket_->abort();
        }
    }

    // An unmasked server frame.
    static QByteArray frame(const QByteArray& payload, quint8 opcode = 0x1, bool fin = true,
                            qint64 announced = -1) {
        const quint64 size = announced < 0 ? quint64(payload.size()) : quint64(announced);
        QByteArray out;
        out += char((fin ? 0x80 : 0x00) | opcode);
        if (size < 126) {
            out += char(size);
        } else if (size < 65536) {
            out += char(126);
            out += char(size >> 8);
            out += char(size & 0xff);
        } else {
            out += char(127);
            for (int shift = 56; shift >= 0; shift -= 8) {
                out += char((size >> shift) & 0xff);
            }
        }
        return out + payload;
    }

  private:
    void onData(QTcpSocket* socket) {
        if (answered_ && stopReading_) {
            return;
        }
        buffer_ += socket->readAll();
        if (!handshakeDone_) {
            const qsizetype end = buffer_.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            handshakeDone_ = true;
            QByteArray key;
            for (const QByteArray& line : buffer_.left(end).split('\n')) {
                if (line.toLower().startsWith("sec-websocket-key:")) {
                    key = line.mid(line.indexOf(':') + 1).trimmed();
                }
            }
            buffer_ = buffer_.mid(end + 4);
            if (!handshake_.isEmpty()) {
                socket->write(handshake_);
                socket->disconnectFromHost();
                return;
            }
            const QByteArray accept =
                QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                         QCryptographicHash::Sha1)
                    .toBase64();
            socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                          accept + "\r\n\r\n");
        }
        if (!buffer_.isEmpty() && !answered_) {
            answered_ = true; // the login has arrived
            if (stopReading_) {
                socket->setReadBufferSize(1);
            }
            socket->write(afterLogin_);
            if (hangUp_) {
                socket->disconnectFromHost();
            }
        }
    }

    QTcpServer server_;
    QPointer<QTcpSocket> socket_;
    QByteArray handshake_;
    QByteArray afterLogin_;
    QByteArray buffer_;
    bool handshakeDone_ = false;
    bool answered_ = false;
    bool hangUp_ = true;
    bool stopReading_ = false;
};

} // namespace bw::test
