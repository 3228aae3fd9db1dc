// brambleway-server's HTTP port spoken to byte by byte over raw sockets:
// ranges and HEAD as HTTP defines them, files only from inside the root,
// and peers that send too much, too slowly or too many at once.

#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace bw;

namespace {

// One parsed answer: the code from the status line, the head without its blank line, and exactly
// Content-Length bytes of body, or none for HEAD.
struct Reply {
    int status = 0;
    QByteArray head;
    QByteArray body;
    // Matches "name:" as a prefix, ignoring case, and returns the rest trimmed, which also drops
    // the '\r' that splitting on '\n' leaves. An absent field gives an empty array, which the
    // tests compare with "" to mean "not sent".
    QByteArray field(const QByteArray& name) const {
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ':')) {
                return line.mid(name.size() + 1).trimmed();
            }
        }
        return {};
    }
};

// One connection to the HTTP port, read by hand.
class Connection {
  public:
    // Binding to a source address other than localhost makes the server see a different peer, as
    // the per-address test does with 127.0.0.2. connected_ records whether the connection was made
    // within 5 s.
    explicit Connection(quint16 port, const QHostAddress& from = QHostAddress::LocalHost) {
        if (from != QHostAddress::LocalHost) {
            socket_.bind(from);
        }
        socket_.connectToHost(QHostAddress::LocalHost, port);
        connected_ = socket_.waitForConnected(5000);
    }
    bool connected() const { return connected_; }
    QTcpSocket& socket() { return socket_; }
    void send(const QByteArray& bytes) {
        socket_.write(bytes);
        socket_.flush();
    }
    // The next answer; a HEAD's has no body whatever its Content-Length.
    Reply read(bool head = false) {
        Reply r;
        // Bytes past one answer stay in buffer_ for the next call, so pipelined answers are read
        // one at a time. If no blank line arrives before more() gives up, the Reply comes back
        // with status 0.
        while (!buffer_.contains("\r\n\r\n") && more()) {
        }
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0) {
            return r;
        }
        r.head = buffer_.left(end);
        buffer_.remove(0, end + 4);
        // In "HTTP/1.1 206 Partial Content" the code sits at offsets 9 to 11, giving 206.
        r.status = r.head.mid(9, 3).toInt();
        // For HEAD the advertised length must not be read as body, or the bytes of the next
        // pipelined answer would be swallowed.
        const qint64 length = head ? 0 : r.field("Content-Length").toLongLong();
        while (buffer_.size() < length && more()) {
        }
        // If the connection ends early, the body is whatever arrived, shorter than Content-Length.
        r.body = buffer_.left(length);
        buffer_.remove(0, length);
        return r;
    }
    // Whether the server closes the connection within timeoutMs.
    bool closedWithin(int timeoutMs) {
        return test::waitUntil(
            [&] {
                // Bytes that arrive while waiting are kept in buffer_ rather than dropped, so a
                // later read still sees them.
                buffer_ += socket_.readAll();
                return socket_.state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
    }

  private:
    // Waits up to 10 s, and only when nothing is pending. It returns false on a timeout or a
    // closed socket, which ends both loops in read.
    bool more() {
        if (socket_.bytesAvailable() == 0 && !socket_.waitForReadyRead(10000)) {
            return false;
        }
        buffer_ += socket_.readAll();
        return true;
    }

    QTcpSocket socket_;
    QByteArray buffer_;
    bool connected_ = false;
};

// Each entry in fields must end in "\r\n", and the last "\r\n" closes the head; get("/a.txt") is
// 40 bytes.
QByteArray get(const QByteArray& path, const QByteArray& fields = {}) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n";
}

// Reads /proc/<pid>/status and returns the first number after the label, so "VmRSS:     5120 kB"
// gives 5120. A missing label gives -1, and the label must include its colon.
qint64 statusField(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// Counts the entries of /proc/<pid>/fd. QDir::System is needed because socket and pipe descriptors
// are links to no real file and would otherwise be left out.
qint64 openDescriptors(qint64 pid) {
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid))
        .entryList(QDir::Files | QDir::System)
        .size();
}

class HttpServer : public testing::Test {
  protected:
    // Records the server's resident size at start as the baseline that grownKiB subtracts.
    void start(const QStringList& extra = {}) {
        server = std::make_unique<test::ServerProcess>(root.path(), extra);
        ASSERT_TRUE(server->ok());
        port = server->port("http");
        startKiB = statusField(server->pid(), "VmRSS:");
    }
    // What the server's memory has grown by since it started, at its peak
    // or now, in KiB.
    qint64 grownKiB(const char* field) const {
        // With "VmHWM:" this is the growth at the peak since start, and with "VmRSS:" the growth
        // now.
        return statusField(server->pid(), field) - startKiB;
    }
    void write(const QString& name, const QByteArray& bytes) {
        // Creates the parent folders under root first; for "update/notes.txt" that is root/update.
        QDir(root.path()).mkpath(QFileInfo(name).path());
        QFile file(root.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir root;
    std::unique_ptr<test::ServerProcess> server;
    quint16 port = 0;
    qint64 startKiB = 0;
};

} // namespace

// Every case shares one connection, so a wrong Content-Length on any answer would shift all later
// reads.
TEST_F(HttpServer, RangesAsHttpDefinesThem) {
    write("ten.txt", "0123456789");
    write("empty.txt", "");
    start();
    Connection c(port);
    ASSERT_TRUE(c.connected());
    c.send(get("/ten.txt"));
    const Reply whole = c.read();
    ASSERT_EQ(whole.status, 200);
    // The whole file's ETag feeds the If-Range checks at the end.
    const QByteArray etag = whole.field("ETag");
    const struct {
        const char* path;
        QByteArray range;
        int status;
        QByteArray body;
        QByteArray contentRange;
    } cases[] = {
        {"/ten.txt", "bytes=0-0", 206, "0", "bytes 0-0/10"},
        {"/ten.txt", "bytes=9-9", 206, "9", "bytes 9-9/10"},
        {"/ten.txt", "bytes=5-100", 206, "56789", "bytes 5-9/10"},
        {"/ten.txt", "bytes=4-", 206, "456789", "bytes 4-9/10"},
        {"/ten.txt", "bytes=-3", 206, "789", "bytes 7-9/10"},
        {"/ten.txt", "bytes=-30", 206, "0123456789", "bytes 0-9/10"},
        {"/ten.txt", "bytes=10-", 416, "", "bytes */10"},
        {"/ten.txt", "bytes=99999999999999999999999-", 416, "", "bytes */10"},
        {"/ten.txt", "bytes=-0", 416, "", "bytes */10"},
        {"/empty.txt", "bytes=0-", 416, "", "bytes */0"},
        // Not a valid range set: ignored, the whole file.
        {"/ten.txt", "bytes=3-1", 200, "0123456789", ""},
        {"/ten.txt", "bytes=abc", 200, "0123456789", ""},
        {"/ten.txt", "bytes=1", 200, "0123456789", ""},
        {"/ten.txt", "bytes=-", 200, "0123456789", ""},
        {"/ten.txt", "bytes=+1-2", 200, "0123456789", ""},
        {"/ten.txt", "lines=1-2", 200, "0123456789", ""},
        // Several ranges are answered with the whole file.
        {"/ten.txt", "bytes=0-1,4-5", 200, "0123456789", ""},
        {"/empty.txt", "bytes=-5", 200, "", ""},
    };
    // All on one connection, one after the other.
    for (const auto& t : cases) {
        c.send(get(t.path, "Range: " + t.range + "\r\n"));
        const Reply r = c.read();
        EXPECT_EQ(r.status, t.status) << t.range.constData();
        EXPECT_EQ(r.body, t.body) << t.range.constData();
        EXPECT_EQ(r.field("Content-Range"), t.contentRange) << t.range.constData();
        // Content-Length must match the body in every case, which means 0 for a 416.
        EXPECT_EQ(r.field("Content-Length").toLongLong(), t.body.size()) << t.range.constData();
    }
    // If-Range: the range for the current version only.
    c.send(get("/ten.txt", "Range: bytes=2-\r\nIf-Range: " + etag + "\r\n"));
    // A matching ETag in If-Range lets the range apply, giving bytes 2 to 9.
    EXPECT_EQ(c.read().body, "23456789");
    c.send(get("/ten.txt", "Range: bytes=2-\r\nIf-Range: \"old\"\r\n"));
    const Reply stale = c.read();
    // An ETag that does not match makes the Range be ignored, and the whole file comes back with
    // 200.
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body, "0123456789");
}

TEST_F(HttpServer, HeadHasTheGetsFieldsAndNoBody) {
    write("update/notes.txt", "notlar\n");
    start();
    Connection c(port);
    ASSERT_TRUE(c.connected());
    // Pipelined: each HEAD's answer ends where its fields end.
    c.send("HEAD /update/notes.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=0-0\r\n\r\n" +
           get("/update/notes.txt") + "HEAD /missing HTTP/1.1\r\nHost: x\r\n\r\n" +
           get("/update/notes.txt"));
    // Each HEAD is read with read(true), so its Content-Length of 7 does not take bytes from the
    // answer that follows. A badly framed HEAD answer would show up as a wrong body in the next
    // read.
    const Reply head = c.read(true);
    const Reply body = c.read();
    const Reply missing = c.read(true);
    const Reply again = c.read();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(body.status, 200);
    EXPECT_EQ(body.body, "notlar\n");
    // The HEAD carried Range: bytes=0-0 and still expects 200. Each listed field must be present
    // and equal to the plain GET's.
    for (const char* name :
         {"Content-Length", "Content-Type", "ETag", "Last-Modified", "Accept-Ranges"}) {
        EXPECT_FALSE(head.field(name).isEmpty()) << name;
        EXPECT_EQ(head.field(name), body.field(name)) << name;
    }
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(again.body, "notlar\n");
}

TEST_F(HttpServer, OnlyFilesInsideTheRoot) {
    QTemporaryDir outside;
    QFile secret(outside.filePath("secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("gizli");
    secret.close();
    write("inside.txt", "icerde");
    write("dir/file.txt", "alt");
    // out.txt and outdir are links that lead out of root, while dir/in.txt leads back inside it.
    ASSERT_TRUE(QFile::link(secret.fileName(), root.filePath("out.txt")));
    ASSERT_TRUE(QFile::link(outside.path(), root.filePath("outdir")));
    ASSERT_TRUE(QFile::link(root.filePath("inside.txt"), root.filePath("dir/in.txt")));
    start();
    // Both temporary folders are made in the same temp directory, so "/../<outside's
    // name>/secret.txt" would reach the secret if ".." escaped root. The %2e%2e and %00 cases test
    // the decoded path, and directories, root included, answer 404.
    const struct {
        QByteArray path;
        int status;
    } cases[] = {
        {"/inside.txt", 200},
        {"/dir/in.txt", 200}, // a link that stays inside
        {"/./dir//file.txt", 200},
        {"/dir/%66ile.txt", 200},
        {"/out.txt", 404},
        {"/outdir/secret.txt", 404},
        {"/../" + QFileInfo(outside.path()).fileName().toUtf8() + "/secret.txt", 404},
        {"/dir/%2e%2e/%2e%2e/etc/hostname", 404},
        {"/dir", 404},
        {"/", 404},
        {"/inside.txt%00.png", 404},
    };
    Connection c(port);
    ASSERT_TRUE(c.connected());
    for (const auto& t : cases) {
        c.send(get(t.path));
        const Reply r = c.read();
        EXPECT_EQ(r.status, t.status) << t.path.constData();
        // Error pages must not carry the outside file's content either.
        EXPECT_FALSE(r.body.contains("gizli")) << t.path.constData();
    }
}

// Sends `start`, then `filler` again and again (up to 256 MiB) as fast as
// the server takes it, reading what comes back meanwhile. Plain sockets:
// Qt drops what it has read once a write fails. Returns the bytes sent.
qint64 pour(quint16 port, const QByteArray& start, const QByteArray& filler, QByteArray* answer) {
    // If the connection fails this returns -1, which the caller's EXPECT_GT reports.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    QByteArray out = start;
    qint64 sent = 0;
    bool open = true;
    QElapsedTimer clock;
    clock.start();
    while (open && sent < 256 * 1024 * 1024 && clock.elapsed() < 20000) {
        if (out.isEmpty()) {
            out = filler;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that
        // would end the test process.
        const ssize_t n = ::send(fd, out.constData(), size_t(out.size()), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            out.remove(0, n);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            break; // the server has closed
        }
        char buffer[4096];
        // Drains everything readable. recv returning 0 means the server closed, and the next
        // send's error then ends the outer loop.
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) != 0;) {
            if (got < 0) {
                // Any error other than "nothing right now" marks the socket as no longer open.
                open = errno == EAGAIN || errno == EWOULDBLOCK;
                break;
            }
            answer->append(buffer, got);
        }
        // Waits up to 100 ms for the socket to become readable or writable, so the loop does not
        // spin.
        pollfd wait{fd, POLLIN | POLLOUT, 0};
        ::poll(&wait, 1, 100);
    }
    ::fcntl(fd, F_SETFL, 0);
    // Blocking reads with a 2 s timeout collect the rest of the answer until the server closes or
    // goes quiet.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        answer->append(buffer, got);
    }
    ::close(fd);
    return sent;
}

// A body, a head over the cap, a request with a body in chunks: answered
// and closed without the server taking in more than its head buffer.
TEST_F(HttpServer, BodiesAndOverlongHeadsAreNotRead) {
    write("a.txt", "a");
    // The head is capped at 4096 bytes. "many fields" sends a 16-byte field 4096 times, 64 KiB in
    // all, and "one long field" never ends its line.
    start({"--http-max-head", "4096"});
    const QByteArray bytes(64 * 1024, 'x');
    const QByteArray fields = QByteArray("X-Field: value\r\n").repeated(4096);
    const struct {
        const char* what;
        QByteArray start;
        QByteArray filler;
        int status;
    } cases[] = {
        {"GET with a 100 GB body", get("/a.txt", "Content-Length: 100000000000\r\n"), bytes, 413},
        {"POST with a body",
         "POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000000\r\n\r\n", bytes, 413},
        {"chunked", get("/a.txt", "Transfer-Encoding: chunked\r\n"), bytes, 413},
        {"one long field", "GET /a.txt HTTP/1.1\r\nX-Long: ", bytes, 431},
        {"many fields", "GET /a.txt HTTP/1.1\r\n", fields, 431},
    };
    for (const auto& t : cases) {
        QByteArray answer;
        const qint64 sent = pour(port, t.start, t.filler, &answer);
        EXPECT_GT(sent, 0) << t.what;
        // Once the server stops reading, only what the socket buffers hold gets through. A server
        // that kept reading would let pour run on to its 256 MiB or 20 s limit.
        EXPECT_LT(sent, 64 * 1024 * 1024) << t.what; // it stopped taking them long before
        // The expected status must be the first bytes that come back, and the answer must close
        // the connection.
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 " + QByteArray::number(t.status)))
            << t.what << ": " << answer.left(100).constData();
        EXPECT_TRUE(answer.contains("Connection: close")) << t.what;
    }
    // Peak resident growth across all five cases must stay under 64 MiB.
    EXPECT_LT(grownKiB("VmHWM:"), 64 * 1024);
    Connection after(port);
    after.send(get("/a.txt"));
    // A fresh connection is still served afterwards.
    EXPECT_EQ(after.read().body, "a");
}

TEST_F(HttpServer, HalfSentHeadsAndIdleConnectionsTimeOut) {
    write("a.txt", "a");
    // silent sends nothing, half stops mid-head, trickle sends one byte every 100 ms, and idle
    // gets its answer and then stays quiet. The server must close each of them.
    start({"--http-head-timeout", "500", "--http-idle-timeout", "800"});
    Connection silent(port), half(port), trickle(port), idle(port);
    half.send("GET /a.txt HTTP/1.1\r\nHost:");
    idle.send(get("/a.txt"));
    // idle's request is answered before the wait starts, so its close comes from staying quiet
    // after a reply.
    EXPECT_EQ(idle.read().body, "a");
    QElapsedTimer clock;
    clock.start();
    // A byte every 100 ms does not keep a head alive.
    const QByteArray head = get("/a.txt");
    qsizetype at = 0;
    const bool trickleClosed = test::waitUntil(
        [&] {
            // Byte number at goes out once at*100 ms have passed: byte 0 at once, byte 5 after 500
            // ms.
            if (at < head.size() && clock.elapsed() > at * 100) {
                trickle.send(head.mid(at++, 1));
            }
            trickle.socket().readAll();
            return trickle.socket().state() == QAbstractSocket::UnconnectedState;
        },
        3000);
    EXPECT_TRUE(trickleClosed);
    EXPECT_LT(at, head.size());
    for (Connection* c : {&silent, &half, &idle}) {
        EXPECT_TRUE(c->closedWithin(3000));
    }
}

TEST_F(HttpServer, EveryPortHoldsAnAddressToItsCap) {
    write("a.txt", "a");
    // The flag sets HTTP's cap to 3, and the login port is expected to hold 8 connections from one
    // address.
    start({"--http-max-per-address", "3"});
    const struct {
        const char* service;
        int cap;
    } ports[] = {{"http", 3}, {"login", 8}};
    for (const auto& p : ports) {
        std::vector<std::unique_ptr<Connection>> held;
        for (int i = 0; i < p.cap; ++i) {
            held.push_back(std::make_unique<Connection>(server->port(p.service)));
        }
        // One connection beyond the cap from the same address must be closed.
        Connection over(server->port(p.service));
        EXPECT_TRUE(over.closedWithin(3000)) << p.service;
        Connection elsewhere(server->port(p.service), QHostAddress("127.0.0.2"));
        EXPECT_FALSE(elsewhere.closedWithin(300)) << p.service;
        // abort drops the connection at once, and the server needs a moment to see it, hence the
        // retries below.
        held.front()->socket().abort();
        held.erase(held.begin());
        // Room again once the server has seen that one go.
        std::unique_ptr<Connection> next;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                // Each try opens a new connection and counts as room only if it stays open for 300
                // ms. Tries go on for up to 5 s.
                next = std::make_unique<Connection>(server->port(p.service));
                return !next->closedWithin(300);
            },
            5000))
            << p.service;
    }
    // The three held on the HTTP port are served.
    Connection c(port);
    // The held connections were destroyed at the end of each pass, so the HTTP port takes this new
    // one and serves it.
    c.send(get("/a.txt"));
    EXPECT_EQ(c.read().body, "a");
}

// 3,000 GETs of a large file sent at once on a connection that reads
// slowly: the server holds one file open for it, a few requests waiting,
// and serves others meanwhile; the pipelined ones come in order.
TEST_F(HttpServer, PipelinedRequestsWaitInTheKernel) {
    write("big.bin", QByteArray(8 * 1024 * 1024, 'b'));
    write("a.txt", "a");
    start();
    const qint64 descriptorsBefore = openDescriptors(server->pid());
    Connection greedy(port);
    // A 64 KiB read buffer makes Qt stop taking bytes from the kernel, so the server's writes to
    // this connection stall.
    greedy.socket().setReadBufferSize(64 * 1024);
    // 3000 requests of 42 bytes each, 126,000 bytes in one write.
    greedy.send(get("/big.bin").repeated(3000));
    // Let it take a few answers' worth.
    test::waitUntil([] { return false; }, 500);
    for (int i = 0; i < 3; ++i) {
        Connection other(port);
        other.send(get("/a.txt"));
        EXPECT_EQ(other.read().body, "a");
    }
    // At most four more descriptors than before greedy connected, though thousands of answers are
    // still pending.
    EXPECT_LE(openDescriptors(server->pid()), descriptorsBefore + 4);
    // Resident growth stays under 64 MiB, against 3000 × 8 MiB of pending answers.
    EXPECT_LT(grownKiB("VmRSS:"), 64 * 1024);

    Connection small(port);
    QByteArray requests;
    for (int i = 0; i < 40; ++i) {
        // These files are written after start, so the server has to find them at request time.
        write(QStringLiteral("n%1.txt").arg(i), QByteArray::number(i));
        requests += get("/n" + QByteArray::number(i) + ".txt");
    }
    small.send(requests);
    for (int i = 0; i < 40; ++i) {
        // Forty answers in one stream must come back in request order, n0 through n39.
        EXPECT_EQ(small.read().body, QByteArray::number(i));
    }
}
