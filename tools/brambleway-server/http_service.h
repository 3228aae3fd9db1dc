#pragma once

#include "admission.h"

#include <QObject>
#include <QString>

namespace bw::server {

// Serves the files under a root folder over HTTP/1.1 GET and HEAD, streamed
// from disk, with an ETag and Last-Modified, and answers a single byte range
// ("Range", guarded by "If-Range") so that a download continues. A file is
// served only when its resolved location (links followed) is inside the
// root; anything else is 404.
//
// A small server of its own rather than Qt's, so that nothing a peer sends
// is stored beyond a bound: a request head is read up to maxHeadBytes (431
// past it), a body is never read (413, and the connection closes), requests
// sent ahead of their answers wait at most maxPipelined per connection (the
// rest stays in the kernel), and each connection has a deadline for its
// head, for a pause between requests and for a reader that stops taking
// its answer.
class HttpService : public QObject {
  public:
    struct Limits {
        int maxPerAddress = 16;       // connections from one address
        int headTimeoutMs = 10000;    // from a head's first byte to its end
        int idleTimeoutMs = 15000;    // between requests, and a stalled answer
        int maxHeadBytes = 16 * 1024; // request line and header fields
        int maxPipelined = 16;        // requests waiting on one connection
    };

    HttpService(const QString& root, Limits limits, QObject* parent = nullptr);
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return admission_.port(); }

    const Limits& limits() const { return limits_; }
    // The file a request target names, canonical; empty when there is none
    // inside the root.
    QString resolve(const QByteArray& target) const;

  private:
    QString root_; // canonical, ending with '/'
    Limits limits_;
    Admission admission_;
};

} // namespace bw::server
