#include "http_service.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QLocale>
#include <QMimeDatabase>

namespace {

// A slice of a file from `start` to its end, as a device of its own, so that
// the responder announces the slice's length and streams it from disk.
class FileSlice : public QIODevice {
  public:
    FileSlice(const QString& path, qint64 start) : file_(path), start_(start) {}

    bool open(OpenMode mode) override {
        if (!file_.open(QIODevice::ReadOnly) || !file_.seek(start_)) {
            return false;
        }
        length_ = file_.size() - start_;
        return QIODevice::open(mode);
    }
    void close() override {
        file_.close();
        QIODevice::close();
    }
    qint64 size() const override { return length_; }
    bool seek(qint64 pos) override { return QIODevice::seek(pos) && file_.seek(start_ + pos); }

  protected:
    qint64 readData(char* data, qint64 maxSize) override {
        return file_.read(data, qMin(maxSize, length_ - pos()));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    QFile file_;
    qint64 start_;
    qint64 length_ = 0;
};

// A strong validator of the file's current version.
QByteArray etagOf(const QFileInfo& info) {
    return '"' + QByteArray::number(info.lastModified().toMSecsSinceEpoch(), 16) + '-' +
           QByteArray::number(info.size(), 16) + '"';
}

// The start of "Range: bytes=N-" or "bytes=N-M" (a single range, served to
// the file's end), or -1 when the header asks for something else.
qint64 rangeStart(const QByteArray& range) {
    if (!range.startsWith("bytes=") || range.contains(',')) {
        return -1;
    }
    const QByteArray first = range.mid(6).split('-').value(0).trimmed();
    bool ok = false;
    const qint64 start = first.toLongLong(&ok);
    return ok && start >= 0 ? start : -1;
}

} // namespace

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
    const QFileInfo info(path);
    const QByteArray etag = etagOf(info);
    const QByteArray mime = QMimeDatabase().mimeTypeForFile(path).name().toLatin1();
    const QByteArray lastModified = QLocale::c()
                                        .toString(info.lastModified().toUTC(),
                                                  QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                                        .toLatin1();

    // A range request continues a download; If-Range makes sure it is the
    // same version of the file.
    const qint64 start = rangeStart(request.value("Range"));
    const QByteArray ifRange = request.value("If-Range");
    if (start >= 0 && (ifRange.isEmpty() || ifRange == etag || ifRange == lastModified)) {
        const QByteArray size = QByteArray::number(info.size());
        if (start >= info.size()) {
            makeResponder(request, socket)
                .write(QByteArray(), {{"Content-Range", "bytes */" + size}},
                       QHttpServerResponder::StatusCode::RequestRangeNotSatisfiable);
            return true;
        }
        auto* slice = new FileSlice(path, start);
        if (!slice->open(QIODevice::ReadOnly)) {
            delete slice;
            return false;
        }
        makeResponder(request, socket)
            .write(slice,
                   {{"Content-Type", mime},
                    {"Content-Range", "bytes " + QByteArray::number(start) + '-' +
                                          QByteArray::number(info.size() - 1) + '/' + size},
                    {"ETag", etag},
                    {"Last-Modified", lastModified},
                    {"Accept-Ranges", "bytes"}},
                   QHttpServerResponder::StatusCode::PartialContent);
        return true;
    }

    auto* file = new QFile(path);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return false;
    }
    makeResponder(request, socket)
        .write(file, {{"Content-Type", mime},
                      {"ETag", etag},
                      {"Last-Modified", lastModified},
                      {"Accept-Ranges", "bytes"}});
    return true;
}

void HttpService::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    makeResponder(request, socket)
        .write(QByteArray("404 Not Found\n"), "text/plain",
               QHttpServerResponder::StatusCode::NotFound);
}
