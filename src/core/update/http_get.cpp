#include "core/update/http_get.h"

#include <QNetworkRequest>
#include <vector>

namespace bw {

namespace {

// Errors that only mirror an HTTP status of 400 or more (the response itself
// arrived). The same error values on a successful status are faults of the
// content itself (a body that cannot be decoded, for instance) and are
// reported as such.
bool mirrorsStatus(const QNetworkReply* reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto error = reply->error();
    const int code = int(error);
    return status >= 400 &&
           ((code >= 201 && code <= 299) || error == QNetworkReply::ProtocolInvalidOperationError ||
            (code >= 401 && code <= 499));
}

bool isRedirectHop(const QNetworkReply* reply) {
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return code >= 300 && code < 400 && reply->hasRawHeader("Location");
}

} // namespace

QString cancelledText() {
    return QStringLiteral("güncelleme iptal edildi");
}

std::unexpected<Error> failCancelledRun() {
    return failCancelled(cancelledText());
}

HttpGet::HttpGet(QNetworkAccessManager& manager, const QString& url, const CancelToken* cancel,
                 const QList<std::pair<QByteArray, QByteArray>>& headers, NetworkTimeouts timeouts)
    : manager_(manager), headers_(headers), timeouts_(timeouts) {
    watchdog_.setSingleShot(true);
    QObject::connect(&watchdog_, &QTimer::timeout, &loop_, [this] {
        stop({connected_ ? QStringLiteral("zaman aşımı: sunucu %1 saniyedir yanıt vermiyor")
                               .arg(timeouts_.idleMs / 1000.0)
                         : QStringLiteral("zaman aşımı: sunucuya %1 saniyede bağlanılamadı")
                               .arg(timeouts_.connectMs / 1000.0)});
    });
    if (cancel) {
        cancelHook_ = cancel->onCancel(&loop_, [this] { stop(failCancelledRun().error()); });
    }
    send(QUrl(url));
    watchdog_.start(timeouts_.connectMs);
}

// Redirects are followed here, one request per hop, rather than by Qt: a
// reply that Qt carries through a redirect keeps the first answer's headers
// beside the last one's at times (seen on Windows: "Content-Length: 0, 4"
// on the final 200), and the body was then measured against the wrong size.
void HttpGet::send(const QUrl& url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // A compressed answer is decoded whole: the bytes written are the file's
    // own, whatever its size. (Qt otherwise aborts a body that grows past
    // 10 MiB when decoded, which would keep a large file from installing.)
    request.setDecompressedSafetyCheckThreshold(-1);
    for (const auto& [name, value] : headers_) {
        request.setRawHeader(name, value);
    }
    reply_ = manager_.get(request);
    reply_->setReadBufferSize(kMaxBufferedBytes);

    QObject::connect(reply_, &QNetworkReply::socketStartedConnecting, &loop_, [this] {
        connected_ = false;
        touch();
    });
    QObject::connect(reply_, &QNetworkReply::requestSent, &loop_, [this] {
        connected_ = true;
        touch();
    });
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, &loop_, [this] {
        connected_ = true;
        if (!isRedirectHop(reply_) &&
            reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            headersReady_ = true;
        }
        touch();
    });
    QObject::connect(reply_, &QNetworkReply::readyRead, &loop_, [this] {
        connected_ = true;
        if (!isRedirectHop(reply_)) {
            headersReady_ = true;
        }
        touch();
    });
    QObject::connect(reply_, &QNetworkReply::downloadProgress, &loop_, [this] { touch(); });
    QObject::connect(reply_, &QNetworkReply::finished, &loop_, [this] {
        if (isRedirectHop(reply_) && !stopCause_) {
            follow();
            return;
        }
        finished_ = true;
        watchdog_.stop();
        loop_.quit();
    });
}

// The answer is a redirect: the same request goes to its target, at most
// kMaxRedirects times, and never from https to http (or to another scheme).
void HttpGet::follow() {
    const QUrl from = reply_->url();
    const QUrl to = from.resolved(QUrl::fromEncoded(reply_->rawHeader("Location")));
    const QString scheme = to.scheme().toLower();
    if (++redirects_ > kMaxRedirects) {
        stop({QStringLiteral("çok fazla yönlendirme (%1)").arg(kMaxRedirects)});
        return;
    }
    if (!to.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        (from.scheme().toLower() == QLatin1String("https") && scheme != QLatin1String("https"))) {
        stop({QStringLiteral("güvensiz yönlendirme: %1").arg(to.toDisplayString())});
        return;
    }
    reply_->disconnect(&loop_);
    reply_->deleteLater(); // inside its own finished signal
    send(to);
    touch();
}

HttpGet::~HttpGet() {
    if (reply_) {
        reply_->disconnect(&loop_);
        reply_->abort();
        delete reply_;
    }
}

void HttpGet::touch() {
    if (!finished_) {
        watchdog_.start(connected_ ? timeouts_.idleMs : timeouts_.connectMs);
    }
    loop_.quit();
}

void HttpGet::stop(const Error& cause) {
    if (!stopCause_) {
        stopCause_ = cause;
    }
    watchdog_.stop();
    if (reply_ && !finished_) {
        reply_->abort();
    }
    finished_ = true;
    loop_.quit();
}

template <typename Ready> void HttpGet::waitUntil(Ready ready) {
    while (!ready() && !finished_ && !stopCause_) {
        loop_.exec();
    }
}

Result<void> HttpGet::waitForResponse() {
    waitUntil([this] { return headersReady_; });
    if (stopCause_) {
        return std::unexpected(*stopCause_);
    }
    if (headersReady_) {
        return {};
    }
    // Finished without a body: an answer arrived if it has a status and the
    // request did not fail on the way (a redirect loop, a dropped line).
    const auto error = reply_->error();
    if (reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() &&
        (error == QNetworkReply::NoError || mirrorsStatus(reply_))) {
        headersReady_ = true;
        return {};
    }
    return fail(reply_->errorString());
}

int HttpGet::statusCode() const {
    return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QString HttpGet::status() const {
    const QString reason = QString::fromLatin1(
        reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    const QString code = QString::number(statusCode());
    return reason.isEmpty() ? code : code + QLatin1Char(' ') + reason;
}

qint64 HttpGet::contentLength() const {
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() ? length.toLongLong() : -1;
}

QByteArray HttpGet::header(const QByteArray& name) const {
    return reply_->rawHeader(name);
}

Result<qint64> HttpGet::read(char* data, qint64 maxSize) {
    waitUntil([this] { return reply_->bytesAvailable() > 0; });
    if (stopCause_) {
        return std::unexpected(*stopCause_);
    }
    if (reply_->bytesAvailable() > 0) {
        const qint64 n = reply_->read(data, maxSize);
        if (n < 0) {
            return fail(reply_->errorString());
        }
        touch();
        return n;
    }
    const auto error = reply_->error();
    if (error != QNetworkReply::NoError && !mirrorsStatus(reply_)) {
        return fail(reply_->errorString());
    }
    return qint64(0);
}

Result<QByteArray> readBody(HttpGet& get, qint64 limit) {
    QByteArray body;
    const qint64 announced = get.contentLength();
    if (announced > limit) {
        return fail(QStringLiteral("yanıt %1 MiB sınırını aşıyor").arg(limit >> 20));
    }
    if (announced > 0) {
        body.reserve(announced);
    }
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const auto n = get.read(buffer.data(), qint64(buffer.size()));
        if (!n) {
            return std::unexpected(n.error());
        }
        if (*n == 0) {
            return body;
        }
        if (body.size() + *n > limit) {
            return fail(QStringLiteral("yanıt %1 MiB sınırını aşıyor").arg(limit >> 20));
        }
        body.append(buffer.data(), *n);
    }
}

} // namespace bw
