#include "core/notes/notes_fetch.h"

#include "core/notes/windows1254.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace bw {

namespace {

// Errors that only restate the status of an answer that did arrive (404,
// 500, ...), as opposed to a request that failed on the way.
bool mirrorsStatus(QNetworkReply::NetworkError error) {
    const int code = int(error);
    return (code >= 201 && code <= 299) || error == QNetworkReply::ProtocolInvalidOperationError ||
           (code >= 401 && code <= 499);
}

} // namespace

Result<QString> fetchUpdateNotes(const QString& baseUrl) {
    return fetchNotesFile(baseUrl + QStringLiteral("/updatenotes.txt"));
}

Result<QString> fetchOynanisNotes(const QString& baseUrl) {
    return fetchNotesFile(baseUrl + QStringLiteral("/oynanis.txt"));
}

Result<QString> fetchNotesFile(const QString& address, std::chrono::milliseconds timeout) {
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // Only HTTP: the network manager would also read local files.
        return fail(QStringLiteral("desteklenmeyen adres: \"%1\"").arg(address));
    }

    QNetworkAccessManager manager;
    // Qt's default policy: follow redirects, but never from https to http.
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(timeout);
    if (!reply->isFinished()) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    deadline.stop();

    if (timedOut) {
        return fail(QStringLiteral("istek %1 saniyede tamamlanmadı (zaman aşımı)")
                        .arg(QString::number(double(timeout.count()) / 1000.0)));
    }
    // A failed request (no connection, a redirect loop, a body cut short)
    // keeps the client's own error; only an answer's status is ours to word.
    if (reply->error() != QNetworkReply::NoError && !mirrorsStatus(reply->error())) {
        return fail(reply->errorString());
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        return fail(reply->error() != QNetworkReply::NoError
                        ? reply->errorString()
                        : QStringLiteral("sunucudan yanıt alınamadı"));
    }
    if (status.toInt() != 200) {
        return fail(QStringLiteral("sunucu %1 döndü").arg(status.toInt()));
    }
    return decodeWindows1254(reply->readAll());
}

} // namespace bw
