#include "http_service.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QLocale>
#include <QMimeDatabase>
#include <algorithm>
#include <limits>

namespace {

// A slice of a file from `start` to `last` (at most its end), as a device of
// its own, so that the responder announces the slice's length and streams it
// from disk.
class FileSlice : public QIODevice {
  public:
    FileSlice(const QString& path, qint64 start, qint64 last)
        : file_(path), start_(start), last_(last) {}

    bool open(OpenMode mode) override {
        if (!file_.open(QIODevice::ReadOnly) || !file_.seek(start_)) {
            return false;
        }
        length_ = std::min(file_.size() - 1, last_) - start_ + 1;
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
        // The file's own position: pos() is where the reader is, which lags
        // behind what the device has buffered.
        return file_.read(data, qMin(maxSize, start_ + length_ - file_.pos()));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    QFile file_;
    qint64 start_;
    qint64 last_;
    qint64 length_ = 0;
};

// A strong validator of the file's current version.
QByteArray etagOf(const QFileInfo& info) {
    return '"' + QByteArray::number(info.lastModified().toMSecsSinceEpoch(), 16) + '-' +
           QByteArray::number(info.size(), 16) + '"';
}

// The first and last byte of "Range: bytes=N-" (last: the largest number)
// or "bytes=N-M" (a single range), or {-1, -1} when the header asks for
// something else.
std::pair<qint64, qint64> rangeOf(const QByteArray& range) {
    const QList<QByteArray> bounds = range.mid(6).split('-');
    if (!range.startsWith("bytes=") || bounds.size() != 2) {
        return {-1, -1};
    }
    bool ok = false;
    const qint64 start = bounds[0].trimmed().toLongLong(&ok);
    if (!ok || start < 0) {
        return {-1, -1};
    }
    if (bounds[1].trimmed().isEmpty()) {
        return {start, std::numeric_limits<qint64>::max()};
    }
    const qint64 last = bounds[1].trimmed().toLongLong(&ok);
    return ok && last >= start ? std::pair{start, last} : std::pair<qint64, qint64>{-1, -1};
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
    const auto [start, last] = rangeOf(request.value("Range"));
    const QByteArray ifRange = request.value("If-Range");
    if (start >= 0 && (ifRange.isEmpty() || ifRange == etag || ifRange == lastModified)) {
        const QByteArray size = QByteArray::number(info.size());
        if (start >= info.size()) {
            makeResponder(request, socket)
                .write(QByteArray(), {{"Content-Range", "bytes */" + size}},
                       QHttpServerResponder::StatusCode::RequestRangeNotSatisfiable);
            return true;
        }
        auto* slice = new FileSlice(path, start, last);
        if (!slice->open(QIODevice::ReadOnly)) {
            delete slice;
            return false;
        }
        const qint64 end = start + slice->size() - 1;
        makeResponder(request, socket)
            .write(slice,
                   {{"Content-Type", mime},
                    {"Content-Range", "bytes " + QByteArray::number(start) + '-' +
                                          QByteArray::number(end) + '/' + size},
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
