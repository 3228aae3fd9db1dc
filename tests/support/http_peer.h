#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <functional>
#include <future>

namespace bw::test {

// A scripted HTTP/1.1 server on loopback for the cases a well-behaved server
// never shows: bodies cut short, answers that never come, redirect loops.
// Each request gets the raw bytes routed to its path (404 when none), then
// the connection is closed, or kept open silently when the route hangs.
class HttpPeer {
  public:
    HttpPeer();
    quint16 port() const { return server_.serverPort(); }
    QString url(const QString& path) const;

    void route(const QByteArray& path, const QByteArray& rawResponse, bool hang = false);
    // A route whose answer depends on the request (its head: request line
    // and headers); `hang` as above.
    using Responder = std::function<QByteArray(const QByteArray& requestHead)>;
    void respond(const QByteArray& path, Responder responder, bool hang = false);
    // Sends `rest` on every connection a hanging route of the path holds
    // open, then closes them.
    void release(const QByteArray& path, const QByteArray& rest);
    int hits(const QByteArray& path) const { return hits_.value(path); }
    // The head of the last request for the path.
    QByteArray lastRequest(const QByteArray& path) const { return lastRequests_.value(path); }
    // All bytes written to clients so far.
    qint64 bytesSent() const { return bytesSent_; }

    // A request header's value from a request head (empty when absent).
    static QByteArray headerOf(const QByteArray& requestHead, const QByteArray& name);
    // Answers like a static file server with range support: 200 with the
    // whole content, or 206 for "Range: bytes=N-" when If-Range (if sent)
    // matches `etag`; 416 past the end. `cutAt` >= 0 closes the connection
    // after that many bytes of the body.
    static Responder file(const QByteArray& content, const QByteArray& etag, qint64 cutAt = -1);

    // A complete response with Content-Length and "Connection: close".
    static QByteArray response(int code, const QByteArray& reason, const QByteArray& body,
                               const QByteArray& extraHeaders = {});
    static QByteArray ok(const QByteArray& body) { return response(200, "OK", body); }

  private:
    struct Route {
        QByteArray raw;
        bool hang = false;
        Responder responder = {};
    };
    QTcpServer server_;
    QHash<QByteArray, Route> routes_;
    QHash<QByteArray, int> hits_;
    QHash<QByteArray, QByteArray> lastRequests_;
    QHash<QByteArray, QList<QPointer<QTcpSocket>>> hung_;
    qint64 bytesSent_ = 0;
};

// Runs blocking work on another thread while this thread's event loop serves
// the loopback peers; returns its result.
template <typename F> auto runBeside(F work) {
    auto result = std::async(std::launch::async, std::move(work));
    while (result.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        QCoreApplication::processEvents();
    }
    return result.get();
}

} // namespace bw::test
