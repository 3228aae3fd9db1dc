#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QTcpServer>
#include <chrono>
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
    int hits(const QByteArray& path) const { return hits_.value(path); }

    // A complete response with Content-Length and "Connection: close".
    static QByteArray response(int code, const QByteArray& reason, const QByteArray& body,
                               const QByteArray& extraHeaders = {});
    static QByteArray ok(const QByteArray& body) { return response(200, "OK", body); }

  private:
    struct Route {
        QByteArray raw;
        bool hang = false;
    };
    QTcpServer server_;
    QHash<QByteArray, Route> routes_;
    QHash<QByteArray, int> hits_;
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
