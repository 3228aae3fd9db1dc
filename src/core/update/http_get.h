#pragma once

#include "base/error.h"
#include "core/cancel_token.h"
#include "core/update/network_timeouts.h"

#include <QEventLoop>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <optional>
#include <utility>

namespace bw {

// How much of a response body is copied at a time.
inline constexpr qint64 kReadBufferSize = 1 << 20;
// How much of a body may wait in memory to be read: Qt's own read buffer,
// which bounds what its network thread takes from the connection (a buffer
// we only grew and shrank from bytesAvailable() let that thread run far
// ahead: hundreds of MiB while the disk or the digest lagged). Below it, Qt
// reads the connection without holding back: when a connection that Qt
// holds back is cut, Qt drops what the system had already received, and a
// resumed download would fetch those bytes again. Above it, reading pauses
// until the reader has caught up.
inline constexpr qint64 kMaxBufferedBytes = qint64(16) << 20;

// One plain GET request, driven by local event loops in the calling thread,
// so that the caller needs no running event loop of its own. Redirects are
// followed, one request per hop (at most kMaxRedirects, never from https to
// anything else), with the same headers. A cancel of `cancel` aborts the reply at once (a call
// queued into this thread) and fails the request as cancelled.
class HttpGet {
  public:
    // `headers` are sent as given (a range request's Range and If-Range).
    HttpGet(QNetworkAccessManager& manager, const QString& url, const CancelToken* cancel = nullptr,
            const QList<std::pair<QByteArray, QByteArray>>& headers = {},
            NetworkTimeouts timeouts = {});
    ~HttpGet();
    HttpGet(const HttpGet&) = delete;
    HttpGet& operator=(const HttpGet&) = delete;

    // Waits for the final response's status line and headers; fails with the
    // cause when no response arrives.
    Result<void> waitForResponse();
    int statusCode() const;
    // Code and reason phrase as received, for example "404 Not Found".
    QString status() const;
    // The announced body length, or -1.
    qint64 contentLength() const;
    // A response header as received (empty when absent).
    QByteArray header(const QByteArray& name) const;

    // Reads the next part of the body (waiting for it): the number of bytes
    // read, 0 at the end of the body, or a failure when reading fails.
    Result<qint64> read(char* data, qint64 maxSize);

  private:
    static constexpr int kMaxRedirects = 10;

    void send(const QUrl& url);
    void follow();
    void touch();
    void stop(const Error& cause);
    template <typename Ready> void waitUntil(Ready ready);

    QNetworkAccessManager& manager_;
    const QList<std::pair<QByteArray, QByteArray>> headers_;
    QPointer<QNetworkReply> reply_;
    QEventLoop loop_;
    QTimer watchdog_;
    CancelToken::Hook cancelHook_; // goes before loop_, the calls' context
    NetworkTimeouts timeouts_;
    bool connected_ = false;
    bool headersReady_ = false;
    bool finished_ = false;
    int redirects_ = 0;
    std::optional<Error> stopCause_;
};

// The cause text of a cancelled run.
QString cancelledText();
// The failure of a cancelled run: that text, marked as a cancellation.
std::unexpected<Error> failCancelledRun();

// Reads the rest of a body of at most `limit` bytes; a longer one (announced
// or sent) is refused before it is kept.
Result<QByteArray> readBody(HttpGet& get, qint64 limit);

} // namespace bw
