#pragma once

#include "base/error.h"
#include "core/chat/chat_client.h"
#include "core/chat/chat_message.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class QThread;
class QWebSocket;

namespace bw {

// A blocking chat connection for tests and benchmarks: a second chat user
// that a test drives step by step (send, then wait for the next message)
// while the launcher's own client runs on the test's event loop. The socket
// lives on a network thread of its own; send, read and close may be called
// from any thread.
class ChatConnection {
  public:
    // Dials ws://host/ws: no Origin, no sub-protocol, no extension; outgoing
    // frames of at most 4096 bytes, no limit on incoming messages. The TCP
    // connection and the handshake must finish within timeout.
    static Result<std::shared_ptr<ChatConnection>>
    dial(const QString& host, std::chrono::milliseconds timeout = std::chrono::seconds(45));

    ~ChatConnection();
    ChatConnection(const ChatConnection&) = delete;
    ChatConnection& operator=(const ChatConnection&) = delete;

    // Writes one message as one text message, holding the write lock for the
    // whole of it. Returns once the socket has taken the message.
    Result<void> send(const ChatMessage& message);
    // The same for bytes already written by writeChatMessage.
    Result<void> sendBytes(const QByteArray& bytes);

    // The next whole message (text or binary), waiting as long as the
    // connection stays open. Fails once the connection has ended.
    Result<QByteArray> readBody();
    // readBody and readChatMessage in one.
    Result<ChatMessage> read();
    // The next message if one has arrived (or the end), without waiting.
    std::optional<Result<ChatMessage>> poll();
    // read() while the calling thread's event loop keeps running, for a test
    // whose launcher side lives on that loop. Fails after timeoutMs.
    Result<ChatMessage> next(int timeoutMs = 10000);

    // Closes the TCP connection at once, without a close frame. Pending and
    // later reads and writes fail.
    void close();

  private:
    ChatConnection();
    template <typename Fn> auto onNetworkThread(Fn&& fn);
    void pushIncoming(QByteArray body);
    void markEnded(const QString& reason);

    QThread* thread_ = nullptr;
    QWebSocket* socket_ = nullptr; // lives on thread_

    std::mutex writeMutex_; // the connection's write lock

    std::mutex readMutex_;
    std::condition_variable readReady_;
    std::deque<QByteArray> incoming_;
    bool ended_ = false;
    QString endReason_;
};

} // namespace bw
