#include "http_service.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QTcpSocket>
#include <QUrl>
#include <deque>
#include <memory>

namespace bw::server {

namespace {

constexpr qint64 kWriteAhead = 256 * 1024; // output queued on a socket before we wait
constexpr qint64 kFilePiece = 64 * 1024;   // read from a file at a time

using Fields = QList<std::pair<QByteArray, QByteArray>>; // header fields of an answer

struct Request {
    QByteArray method;
    QByteArray target;
    QByteArray range;
    QByteArray ifRange;
    bool keepAlive = true;
    int refusal = 0; // a status to answer with before closing: 400, 413, 431, 505
};

QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Content Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 431:
        return "Request Header Fields Too Large";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

QByteArray httpDate(const QDateTime& time) {
    return QLocale::c()
        .toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

// A request head without its closing blank line.
Request parseHead(const QByteArray& head) {
    Request r;
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    const QList<QByteArray> start = lines.value(0).split(' ');
    if (start.size() != 3 || start[0].isEmpty() || start[1].isEmpty()) {
        r.refusal = 400;
        return r;
    }
    r.method = start[0];
    r.target = start[1];
    if (start[2] == "HTTP/1.0") {
        r.keepAlive = false;
    } else if (start[2] != "HTTP/1.1") {
        r.refusal = start[2].startsWith("HTTP/") ? 505 : 400;
        return r;
    }
    int ranges = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // No name, blanks before the colon, or an obsolete folded line.
        if (colon <= 0 || line[0] == ' ' || line[0] == '\t' || line[colon - 1] == ' ' ||
            line[colon - 1] == '\t') {
            r.refusal = 400;
            return r;
        }
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            // A body is never read: the sender's number is not taken up.
            if (value != "0") {
                r.refusal = 413;
            }
        } else if (name == "transfer-encoding") {
            r.refusal = 413;
        } else if (name == "range") {
            r.range = value;
            ++ranges;
        } else if (name == "if-range") {
            r.ifRange = value;
        } else if (name == "connection") {
            for (const QByteArray& option : value.toLower().split(',')) {
                if (option.trimmed() == "close") {
                    r.keepAlive = false;
                } else if (option.trimmed() == "keep-alive") {
                    r.keepAlive = true;
                }
            }
        }
    }
    if (ranges > 1) {
        r.range = "twice"; // not a valid range: the whole file
    }
    return r;
}

// A decimal number of digits only, or -1; large ones stop at kFar.
constexpr qint64 kFar = qint64(1) << 62;
qint64 position(const QByteArray& digits) {
    if (digits.isEmpty()) {
        return -1;
    }
    qint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value >= kFar / 10 ? kFar : value * 10 + (c - '0');
    }
    return value;
}

enum class Pick { Whole, Slice, Unsatisfiable };

// What a GET's "Range" header asks of a file of `size` bytes, as RFC 9110
// says: a header that is not a valid byte range set is ignored (the whole
// file); one whose ranges all start past the end (or a suffix of 0) cannot
// be satisfied; one valid range is answered with its part (its end cut to
// the file's), several with the whole file.
Pick pickRange(const QByteArray& header, qint64 size, qint64* first, qint64* last) {
    if (!header.toLower().startsWith("bytes=")) {
        return Pick::Whole;
    }
    int count = 0;
    bool satisfiable = false;
    for (const QByteArray& item : header.mid(6).split(',')) {
        const QByteArray spec = item.trimmed();
        if (spec.isEmpty()) {
            continue;
        }
        const qsizetype dash = spec.indexOf('-');
        if (dash < 0) {
            return Pick::Whole;
        }
        const QByteArray head = spec.left(dash);
        const QByteArray tail = spec.mid(dash + 1);
        ++count;
        if (head.isEmpty()) {
            const qint64 suffix = position(tail);
            if (suffix < 0) {
                return Pick::Whole;
            }
            if (suffix > 0) {
                satisfiable = true;
                *first = std::max<qint64>(0, size - suffix);
                *last = size - 1;
            }
            continue;
        }
        const qint64 from = position(head);
        const qint64 to = tail.isEmpty() ? kFar : position(tail);
        if (from < 0 || to < 0 || to < from) {
            return Pick::Whole;
        }
        if (from < size) {
            satisfiable = true;
            *first = from;
            *last = std::min(to, size - 1);
        }
    }
    if (count == 0) {
        return Pick::Whole;
    }
    if (!satisfiable) {
        return Pick::Unsatisfiable;
    }
    // An empty file has no part to send; several ranges are not cut up.
    return count > 1 || size == 0 ? Pick::Whole : Pick::Slice;
}

// One connection: reads request heads, answers them in order.
class HttpConnection : public QObject {
  public:
    HttpConnection(const HttpService& service, QTcpSocket* socket)
        : QObject(socket), service_(service), limits_(service.limits()), socket_(socket) {
        socket->setReadBufferSize(limits_.maxHeadBytes);
        connect(socket, &QIODevice::readyRead, this, &HttpConnection::readHeads);
        connect(socket, &QIODevice::bytesWritten, this, [this] {
            Admission::setDeadline(socket_, limits_.idleTimeoutMs); // it takes what we send
            if (file_) {
                sendFile();
            } else {
                next();
            }
        });
        Admission::setDeadline(socket, limits_.headTimeoutMs);
    }

  private:
    void readHeads();
    void next();
    void answer(const Request& request);
    void sendFile();
    void finish();
    void writeHead(int status, const Fields& fields, qint64 length, bool close);
    void refuse(int status, bool close, bool headOnly, Fields fields = {});

    const HttpService& service_;
    const HttpService::Limits& limits_;
    QTcpSocket* socket_;
    QByteArray head_; // bytes of heads not yet complete (at most maxHeadBytes)
    std::deque<Request> waiting_;
    bool answering_ = false;
    bool idle_ = false;        // between requests: the next byte starts a head's deadline
    bool lastRequest_ = false; // no request is read after the last one waiting
    std::unique_ptr<QFile> file_;
    qint64 left_ = 0; // bytes of file_ still to send
};

// Takes complete heads while there is room for them; while there is none,
// the peer's further bytes wait in the socket and then in the kernel.
void HttpConnection::readHeads() {
    while (!lastRequest_ && int(waiting_.size()) < limits_.maxPipelined) {
        while (head_.startsWith("\r\n")) {
            head_.remove(0, 2); // blank lines before a request
        }
        const qsizetype end = head_.indexOf("\r\n\r\n");
        if (end >= 0) {
            waiting_.push_back(parseHead(head_.left(end)));
            head_.remove(0, end + 4);
            lastRequest_ = waiting_.back().refusal != 0 || !waiting_.back().keepAlive;
            continue;
        }
        if (head_.size() >= limits_.maxHeadBytes) {
            Request tooLarge;
            tooLarge.refusal = 431;
            waiting_.push_back(tooLarge);
            lastRequest_ = true;
            break;
        }
        const QByteArray more = socket_->read(limits_.maxHeadBytes - head_.size());
        if (more.isEmpty()) {
            break;
        }
        if (idle_) {
            // A new request begins: its head must be complete in time.
            idle_ = false;
            Admission::setDeadline(socket_, limits_.headTimeoutMs);
        }
        head_ += more;
    }
    next();
}

void HttpConnection::next() {
    if (answering_ || waiting_.empty() || socket_->bytesToWrite() >= kWriteAhead ||
        socket_->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    answering_ = true;
    Admission::setDeadline(socket_, limits_.idleTimeoutMs);
    const Request request = waiting_.front();
    waiting_.pop_front();
    answer(request);
}

void HttpConnection::writeHead(int status, const Fields& fields, qint64 length, bool close) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    head += "Date: " + httpDate(QDateTime::currentDateTimeUtc()) + "\r\n";
    for (const auto& [name, value] : fields) {
        head += name + ": " + value + "\r\n";
    }
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    if (close) {
        head += "Connection: close\r\n";
    }
    socket_->write(head + "\r\n");
}

// A short text answer (its head only for HEAD), with the given fields.
void HttpConnection::refuse(int status, bool close, bool headOnly, Fields fields) {
    const QByteArray body = QByteArray::number(status) + ' ' + reason(status) + '\n';
    fields.prepend({"Content-Type", "text/plain"});
    writeHead(status, fields, body.size(), close);
    if (!headOnly) {
        socket_->write(body);
    }
}

void HttpConnection::answer(const Request& request) {
    const bool close = !request.keepAlive || request.refusal != 0;
    const bool head = request.method == "HEAD";
    const auto refused = [&](int status, const Fields& fields = {}) {
        refuse(status, close, head, fields);
        finish();
    };
    if (request.refusal != 0) {
        refused(request.refusal);
        return;
    }
    if (request.method != "GET" && !head) {
        refused(405, {{"Allow", "GET, HEAD"}});
        return;
    }
    const QString path = service_.resolve(request.target);
    auto file = std::make_unique<QFile>(path);
    if (path.isEmpty() || !file->open(QIODevice::ReadOnly)) {
        refused(404);
        return;
    }
    const QFileInfo info(path);
    const qint64 size = file->size();
    const QByteArray etag = '"' + QByteArray::number(info.lastModified().toMSecsSinceEpoch(), 16) +
                            '-' + QByteArray::number(size, 16) + '"';
    const QByteArray lastModified = httpDate(info.lastModified());
    Fields fields{{"Content-Type", QMimeDatabase().mimeTypeForFile(path).name().toLatin1()},
                  {"ETag", etag},
                  {"Last-Modified", lastModified},
                  {"Accept-Ranges", "bytes"}};

    // A range continues a download; If-Range makes sure it is the same
    // version of the file. HEAD has no ranges.
    qint64 first = 0;
    qint64 last = size - 1;
    Pick pick = Pick::Whole;
    if (!head && !request.range.isEmpty() &&
        (request.ifRange.isEmpty() || request.ifRange == etag || request.ifRange == lastModified)) {
        pick = pickRange(request.range, size, &first, &last);
    }
    const QByteArray sizeText = QByteArray::number(size);
    if (pick == Pick::Unsatisfiable) {
        writeHead(416, {{"Content-Range", "bytes */" + sizeText}}, 0, close);
        finish();
        return;
    }
    int status = 200;
    if (pick == Pick::Slice) {
        status = 206;
        fields.append({"Content-Range", "bytes " + QByteArray::number(first) + '-' +
                                            QByteArray::number(last) + '/' + sizeText});
    } else {
        first = 0;
        last = size - 1;
    }
    writeHead(status, fields, last - first + 1, close);
    if (head || last < first || !file->seek(first)) {
        finish();
        return;
    }
    file_ = std::move(file);
    left_ = last - first + 1;
    sendFile();
}

// Queues the next pieces of the file while the socket takes them.
void HttpConnection::sendFile() {
    while (left_ > 0 && socket_->bytesToWrite() < kWriteAhead) {
        const QByteArray piece = file_->read(std::min(left_, kFilePiece));
        if (piece.isEmpty()) {
            socket_->abort(); // the file shrank: the length sent cannot be kept
            return;
        }
        left_ -= piece.size();
        socket_->write(piece);
    }
    if (left_ == 0) {
        finish();
    }
}

// One answer is out (or queued): the next one starts on a later turn, so
// that a connection with many requests waiting takes one turn at a time.
void HttpConnection::finish() {
    file_.reset();
    answering_ = false;
    if (lastRequest_ && waiting_.empty()) {
        socket_->disconnectFromHost(); // once the answer is out; nothing more is read
        return;
    }
    if (waiting_.empty()) {
        idle_ = head_.isEmpty();
        Admission::setDeadline(socket_, idle_ ? limits_.idleTimeoutMs : limits_.headTimeoutMs);
    }
    QMetaObject::invokeMethod(this, &HttpConnection::readHeads, Qt::QueuedConnection);
}

} // namespace

HttpService::HttpService(const QString& root, Limits limits, QObject* parent)
    : QObject(parent), limits_(limits), admission_(limits.maxPerAddress) {
    root_ = QDir(root).canonicalPath();
    if (!root_.endsWith(QLatin1Char('/'))) {
        root_ += QLatin1Char('/');
    }
    connect(&admission_, &Admission::connection, this,
            [this](QTcpSocket* socket) { new HttpConnection(*this, socket); });
}

bool HttpService::listen(const QHostAddress& address, quint16 port) {
    return admission_.listen(address, port);
}

QString HttpService::resolve(const QByteArray& target) const {
    QByteArray path = target;
    // An absolute URL: its path.
    if (path.startsWith("http://") || path.startsWith("https://")) {
        const qsizetype slash = path.indexOf('/', path.indexOf("//") + 2);
        path = slash < 0 ? QByteArray("/") : path.mid(slash);
    }
    const qsizetype query = path.indexOf('?');
    if (query >= 0) {
        path.truncate(query);
    }
    if (!path.startsWith('/')) {
        return {};
    }
    const QString decoded = QUrl::fromPercentEncoding(path);
    if (decoded.contains(QLatin1Char('\\')) || decoded.contains(QChar(0))) {
        return {};
    }
    QStringList segments;
    for (const QString& segment : decoded.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("..")) {
            return {};
        }
        if (segment != QLatin1String(".")) {
            segments.append(segment);
        }
    }
    // Links are followed, and where they lead must be inside the root too.
    const QString real = QFileInfo(root_ + segments.join(QLatin1Char('/'))).canonicalFilePath();
    if (real.isEmpty() || !real.startsWith(root_) || !QFileInfo(real).isFile()) {
        return {};
    }
    return real;
}

} // namespace bw::server
