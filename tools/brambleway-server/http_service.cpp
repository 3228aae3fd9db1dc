#include "http_service.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMimeDatabase>

HttpService::HttpService(const QString& root, QObject* parent)
    : QAbstractHttpServer(parent), root_(QDir(root).absolutePath()) {}

QString HttpService::resolve(const QString& urlPath) const {
    const QStringList segments = urlPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& segment : segments) {
        if (segment == QLatin1String("..") || segment.contains(QLatin1Char('\\'))) {
            return {};
        }
    }
    const QString path = root_.filePath(segments.join(QLatin1Char('/')));
    return QFileInfo(path).isFile() ? path : QString();
}

bool HttpService::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    if (request.method() != QHttpServerRequest::Method::Get) {
        return false;
    }
    const QString path = resolve(request.url().path(QUrl::FullyDecoded));
    if (path.isEmpty()) {
        return false;
    }
    auto* file = new QFile(path);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return false;
    }
    const QByteArray mime = QMimeDatabase().mimeTypeForFile(path).name().toLatin1();
    makeResponder(request, socket).write(file, mime);
    return true;
}

void HttpService::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    makeResponder(request, socket)
        .write(QByteArray("404 Not Found\n"), "text/plain",
               QHttpServerResponder::StatusCode::NotFound);
}
