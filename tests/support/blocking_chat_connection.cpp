/*
 * Gives a test a blocking chat peer over a WebSocket that lives on a network thread of its own.
 * dial builds the socket on that thread and blocks on a promise until the first of connected,
 * error, disconnected or timeout settles it. Incoming text and binary messages are queued under
 * readMutex_ by pushIncoming, and the disconnected handler ends the queue through markEnded.
 * readBody, read, poll and next drain that queue on the caller's thread by waiting on readReady_,
 * while sendBytes and close run their socket work on the network thread through onNetworkThread.
 */
#include "blocking_chat_connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <future>

namespace bw {

// The thread runs its own event loop from construction, so queued calls to objects moved onto it
// run there.
ChatConnection::ChatConnection() : thread_(new QThread) {
    thread_->setObjectName(QStringLiteral("chat-network"));
    thread_->start();
}

// The socket is torn down on its own thread with a blocking call, before that thread's loop is
// stopped; disconnect() first drops the socket's signal connections so no handler reaches this
// object while it is being destroyed.
ChatConnection::~ChatConnection() {
    QWebSocket* socket = socket_;
    QMetaObject::invokeMethod(
        socket,
        [socket] {
            socket->disconnect();
            socket->abort();
            delete socket;
        },
        Qt::BlockingQueuedConnection);
    // quit then wait: the thread must have stopped before its QThread object is deleted.
    thread_->quit();
    thread_->wait();
    delete thread_;
}

// Runs fn on the network thread and returns its result.
template <typename Fn> auto ChatConnection::onNetworkThread(Fn&& fn) {
    using R = decltype(fn());
    // On the network thread itself, waiting for a queued call would never return, so fn runs
    // inline.
    if (QThread::currentThread() == thread_) {
        return fn();
    }
    // The queued lambda holds task by reference; that reference stays valid because result.get()
    // below blocks until the queued call has run it.
    std::packaged_task<R()> task(std::forward<Fn>(fn));
    auto result = task.get_future();
    QMetaObject::invokeMethod(
        socket_, [&task] { task(); }, Qt::QueuedConnection);
    return result.get();
}

// Runs on the network thread; bodies arriving after the end are dropped, and one waiting reader is
// woken per body.
void ChatConnection::pushIncoming(QByteArray body) {
    {
        std::lock_guard lock(readMutex_);
        if (ended_) {
            return;
        }
        incoming_.push_back(std::move(body));
    }
    readReady_.notify_one();
}

// Only the first reason is kept and later calls change nothing; notify_all wakes every waiting
// reader, since each of them must now fail.
void ChatConnection::markEnded(const QString& reason) {
    {
        std::lock_guard lock(readMutex_);
        if (ended_) {
            return;
        }
        ended_ = true;
        endReason_ = reason;
    }
    readReady_.notify_all();
}

Result<std::shared_ptr<ChatConnection>> ChatConnection::dial(const QString& host,
                                                             std::chrono::milliseconds timeout) {
    // The constructor is private, so the shared_ptr is built from new rather than make_shared.
    std::shared_ptr<ChatConnection> connection(new ChatConnection);
    ChatConnection* self = connection.get();
    auto outcome = std::make_shared<std::promise<QString>>();
    auto done = outcome->get_future();

    // The socket is made on the network thread so that it belongs to it.
    QObject* context = new QObject;
    // socket_ does not exist yet, so a throwaway object moved onto the network thread gives
    // invokeMethod a receiver there; it is deleted first thing in the lambda.
    context->moveToThread(self->thread_);
    QMetaObject::invokeMethod(
        context,
        [self, host, timeout, outcome, context] {
            delete context;
            auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
            self->socket_ = socket;
            socket->setOutgoingFrameSize(4096);
            socket->setMaxAllowedIncomingFrameSize(QWebSocket::maxIncomingFrameSize());
            socket->setMaxAllowedIncomingMessageSize(QWebSocket::maxIncomingMessageSize());
            socket->setProxy(chatProxyFor(host));

            // All copies of settle share this flag on the network thread, so the promise is set
            // once: whichever of timeout, connected, error or disconnected fires first wins, and
            // an empty string means success.
            auto settled = std::make_shared<bool>(false);
            auto settle = [outcome, settled](const QString& error) {
                if (!*settled) {
                    *settled = true;
                    outcome->set_value(error);
                }
            };
            auto* timer = new QTimer(socket);
            timer->setSingleShot(true);
            // The failure is settled before abort, so a disconnected handler that abort may
            // trigger finds the promise already set.
            QObject::connect(timer, &QTimer::timeout, socket, [socket, settle] {
                settle(QStringLiteral("bağlantı zaman aşımına uğradı"));
                socket->abort();
            });
            QObject::connect(socket, &QWebSocket::connected, socket, [timer, settle] {
                timer->stop();
                settle(QString());
            });
            QObject::connect(socket,
                             QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                             socket, [socket, timer, settle](QAbstractSocket::SocketError) {
                                 timer->stop();
                                 settle(socket->errorString());
                             });
            // Besides failing a dial still in progress, a disconnect after success ends the read
            // queue with the same reason.
            QObject::connect(socket, &QWebSocket::disconnected, socket, [self, socket, settle] {
                const QString why =
                    socket->errorString().isEmpty()
                        ? QStringLiteral("bağlantı kapandı")
                        : QStringLiteral("bağlantı kapandı: ") + socket->errorString();
                settle(why);
                self->markEnded(why);
            });
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                             [self](const QString& text) { self->pushIncoming(text.toUtf8()); });
            QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                             [self](const QByteArray& bytes) { self->pushIncoming(bytes); });
            // The timer is stopped only on connected or error, so it bounds both the TCP connect
            // and the handshake.
            timer->start(timeout);
            socket->open(QUrl(QStringLiteral("ws://") + host + QStringLiteral("/ws")));
        },
        Qt::QueuedConnection);

    // Blocks the caller until the network thread settles the outcome.
    const QString error = done.get();
    if (!error.isEmpty()) {
        return fail(error);
    }
    return connection;
}

Result<void> ChatConnection::send(const ChatMessage& message) {
    return sendBytes(writeChatMessage(message));
}

Result<void> ChatConnection::sendBytes(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes); // outside the lock: others may write meanwhile
    std::lock_guard lock(writeMutex_);
    QWebSocket* socket = socket_;
    // The state check and the send run together on the network thread while writeMutex_ keeps
    // concurrent senders in order; an empty text counts as written even when sendTextMessage
    // reports 0 bytes.
    const bool written = onNetworkThread([socket, &text] {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            return false;
        }
        return socket->sendTextMessage(text) > 0 || text.isEmpty();
    });
    if (!written) {
        return fail(QStringLiteral("bağlantı kapalı"));
    }
    return {};
}

Result<QByteArray> ChatConnection::readBody() {
    std::unique_lock lock(readMutex_);
    // Queued bodies are still handed out after the end; the failure with endReason_ comes only
    // once the queue is empty.
    readReady_.wait(lock, [this] { return !incoming_.empty() || ended_; });
    if (!incoming_.empty()) {
        QByteArray body = std::move(incoming_.front());
        incoming_.pop_front();
        return body;
    }
    return fail(endReason_);
}

Result<ChatMessage> ChatConnection::read() {
    auto body = readBody();
    if (!body) {
        return std::unexpected(body.error());
    }
    return readChatMessage(*body);
}

std::optional<Result<ChatMessage>> ChatConnection::poll() {
    {
        std::lock_guard lock(readMutex_);
        // nullopt only when nothing is queued and the connection is still open; otherwise read()
        // returns at once with a body or the end reason.
        if (incoming_.empty() && !ended_) {
            return std::nullopt;
        }
    }
    return read();
}

Result<ChatMessage> ChatConnection::next(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (auto got = poll()) {
            return *got;
        }
        // The deadline is checked only after a poll, so a message already queued is returned even
        // when timeoutMs is 0.
        if (clock.elapsed() > timeoutMs) {
            return fail(QStringLiteral("no message in time"));
        }
        // The calling thread's events run for up to 10 ms, then the loop waits at most 2 ms for
        // the queue, so a launcher on this thread keeps working while we wait.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::unique_lock lock(readMutex_);
        readReady_.wait_for(lock, std::chrono::milliseconds(2),
                            [this] { return !incoming_.empty() || ended_; });
    }
}

void ChatConnection::close() {
    // Ending first makes pending and later reads fail, and clearing drops bodies already queued so
    // reads fail at once; the later disconnect then keeps this reason, since markEnded ignores
    // repeats.
    markEnded(QStringLiteral("bağlantı kapatıldı"));
    {
        std::lock_guard lock(readMutex_);
        incoming_.clear();
    }
    QWebSocket* socket = socket_;
    onNetworkThread([socket] {
        socket->abort();
        return true;
    });
}

} // namespace bw
