/*
 * Per-client flow control for the chat server: token buckets that limit what a client may send,
 * the growth of its TCP read buffer, and the outgoing WebSocket frames written straight to the TCP
 * socket. A frame built once by frameOf can be passed to send for every recipient, and send drops
 * a client whose unsent bytes would pass the limit.
 */
#include "client_session.h"

#include <QWebSocket>
#include <algorithm>

namespace bw::server {

namespace {

// The longest WebSocket frame header: 2 bytes, 8 of length, 4 of mask.
constexpr qint64 kFrameHeaderBytes = 14;

} // namespace

// Both buckets start full (messageBurst messages, one largest message of bytes), so a new client
// can send right away.
ClientSession::ClientSession(QWebSocket* socket, QTcpSocket* tcp, const ChatOptions& options,
                             qint64 nowNs)
    : tcp(tcp), tcpKey(tcp), address(tcp->peerAddress().toString()), socket_(socket),
      options_(&options), messageTokens_(options.messageBurst),
      byteTokens_(double(options.largestMessage())), refilledAt_(nowNs) {}

void ClientSession::readInChunks(QTcpSocket* tcp, const ChatOptions& options) {
    // The buffer makes room for one chunk more each turn (after Qt has taken
    // what it could), so each turn still reads one chunk.
    QObject::connect(
        tcp, &QIODevice::readyRead, tcp,
        [tcp, chunk = options.readChunk, largest = options.largestMessage()] {
            // With chunk 4096 and 10000 bytes waiting, the buffer becomes 14096; it stops growing
            // once it can hold one largest message, its frame header and one chunk.
            tcp->setReadBufferSize(
                std::min(tcp->bytesAvailable() + chunk, largest + kFrameHeaderBytes + chunk));
        },
        Qt::QueuedConnection);
}

bool ClientSession::takeTokens(qint64 size, qint64 nowNs) {
    const double seconds = double(nowNs - refilledAt_) / 1e9;
    refilledAt_ = nowNs;
    // Refills by elapsed time, capped at the burst: at 2 messages per second, 0.5 s adds one
    // message token.
    messageTokens_ = std::min(double(options_->messageBurst),
                              messageTokens_ + seconds * options_->messagesPerSecond);
    // Capped at one largest message, so a message of the largest size passes only with a full byte
    // bucket.
    byteTokens_ = std::min(double(options_->largestMessage()),
                           byteTokens_ + seconds * double(options_->bytesPerSecond));
    // Nothing is taken unless both buckets have enough, so a refused message costs no tokens.
    if (messageTokens_ < 1 || byteTokens_ < double(size)) {
        return false;
    }
    messageTokens_ -= 1;
    byteTokens_ -= double(size);
    return true;
}

void ClientSession::send(const QByteArray& frame) {
    if (closing || tcp->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    if (tcp->bytesToWrite() + frame.size() > options_->unsentLimit()) {
        // closing is set now so later sends in this turn are skipped; the abort is queued to run
        // after the current frame has gone to the others.
        closing = true;
        QMetaObject::invokeMethod(socket_, &QWebSocket::abort, Qt::QueuedConnection);
        return;
    }
    tcp->write(frame);
}

QByteArray ClientSession::frameOf(const bw::ChatMessage& message) {
    const QByteArray payload = bw::writeChatMessage(message);
    QByteArray frame;
    const quint64 size = quint64(payload.size());
    frame.reserve(payload.size() + 10);
    // First byte: final fragment, text opcode.
    frame.append(char(0x81));
    // Length encoding by size: 100 bytes takes one byte; 300 takes 126 then two big-endian bytes
    // (0x01 0x2C); 70000 takes 127 then eight big-endian bytes.
    if (size < 126) {
        frame.append(char(size));
    } else if (size <= 0xFFFF) {
        frame.append(char(126));
        frame.append(char(size >> 8));
        frame.append(char(size & 0xFF));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.append(char((size >> shift) & 0xFF));
        }
    }
    frame.append(payload);
    return frame;
}

} // namespace bw::server
