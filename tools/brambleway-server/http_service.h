#pragma once

#include <QAbstractHttpServer>
#include <QDir>

// Serves the files under a root folder over HTTP GET, streamed from disk,
// with an ETag and Last-Modified, and continues a download for a range
// request ("Range: bytes=N-", guarded by If-Range). Paths that climb out of
// the root are answered with 404.
class HttpService : public QAbstractHttpServer {
  public:
    explicit HttpService(const QString& root, QObject* parent = nullptr);

  protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

  private:
    QString resolve(const QString& urlPath) const;

    QDir root_;
};
