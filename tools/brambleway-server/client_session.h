#pragma once

#include "chat_options.h"
#include "core/chat/chat_message.h"

#include <QPointer>
#include <QTcpSocket>
#include <atomic>
#include <memory>

class QTimer;
class QWebSocket;

namespace bw::server {

// One chat client: who it is once logged in, and its flow control: the
// token buckets that hold what it may send, the frames written to it, and
// the bytes it has not read yet.
class ClientSession {
  public:
    ClientSession() = default;
    ClientSession(QWebSocket* socket, QTcpSocket* tcp, const ChatOptions& options, qint64 nowNs);

    // Qt hands a frame on only once all of it is in the socket's buffer:
    // lets the buffer of tcp grow one chunk each turn up to one largest
    // message, so that a frame of any allowed size gathers there.
    static void readInChunks(QTcpSocket* tcp, const ChatOptions& options);

    // Takes one message of size bytes from both buckets; false when either
    // has too little left.
    bool takeTokens(qint64 size, qint64 nowNs);
    // A message refused by the buckets: how many in a row now.
    int refuseOne() { return ++refusedInARow_; }
    void accepted() { refusedInARow_ = 0; }

    // Writes a frame built by frameOf. A client that does not read any more
    // (its unsent bytes would pass the limit) is dropped once this turn of
    // the event loop is over, so that the frame reaches the others first.
    void send(const QByteArray& frame);
    void send(const bw::ChatMessage& message) { send(frameOf(message)); }
    // One unmasked, final WebSocket text frame around a message: built once
    // and shared by every recipient's write buffer.
    static QByteArray frameOf(const bw::ChatMessage& message);

    QPointer<QTcpSocket> tcp;           // beneath the WebSocket, for the outgoing frames
    const QTcpSocket* tcpKey = nullptr; // its address count, also once it is gone
    QString address;
    QByteArray nickname; // empty until logged in
    QByteArray key;      // NicknamePolicy::lookalikeKey of nickname
    bool verified = false;
    bool loggingIn = false;
    bool claiming = false; // waiting for Redis to grant the nickname
    bool closing = false;
    QTimer* loginTimer = nullptr;
    std::shared_ptr<std::atomic_bool> gone = std::make_shared<std::atomic_bool>(false);

  private:
    QWebSocket* socket_ = nullptr;
    const ChatOptions* options_ = nullptr;
    double messageTokens_ = 0;
    double byteTokens_ = 0;
    qint64 refilledAt_ = 0; // ns
    int refusedInARow_ = 0;
};

} // namespace bw::server
