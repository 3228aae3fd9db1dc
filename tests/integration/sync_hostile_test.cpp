// The file synchronisation against hostile file lists, servers and game
// folders: links out of the folder, names Windows treats specially, FIFOs at
// listed paths, compressed bodies, endless lists.

#include "core/update/http_get.h"
#include "core/update/update_files.h"
#include "http_peer.h"
#include "sync_test_support.h"
#include "test_support.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <array>
#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace bw;
using namespace bw::test;

namespace {

Result<void> run(const TempGameFolder& folder, RecordingSink& sink, NetworkTimeouts timeouts = {}) {
    UpdateSettings settings;
    settings.timeouts = timeouts;
    return runBeside([&] { return updateFiles(folder.gameFolder(), sink, nullptr, settings); });
}

quint32 crc32(const QByteArray& data) {
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : data) {
        c = table[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

// A gzip member (RFC 1952) around Qt's deflate stream.
QByteArray gzip(const QByteArray& data) {
    const QByteArray zlib = qCompress(data, 9).mid(4); // drop Qt's length prefix
    const QByteArray deflate = zlib.mid(2).chopped(4); // drop the zlib header and Adler-32
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += deflate;
    const quint32 crc = crc32(data), size = quint32(data.size());
    for (const quint32 word : {crc, size}) {
        for (int i = 0; i < 4; ++i) {
            out += char((word >> (8 * i)) & 0xFF);
        }
    }
    return out;
}

// Paths that no platform may be asked to write: the run stops at the entry,
// before anything is fetched or written for it.
TEST(SyncHostile, PathsRefusedOnEveryPlatform) {
    const struct {
        QByteArray jsonPath; // as written inside the JSON string
        const char* cause;
    } cases[] = {
        {"a\\u0000b.txt", "NUL karakteri"},
        {"CON", "Windows'ta kullanılamayan"},
        {"data/NUL.txt", "Windows'ta kullanılamayan"},
        {"aux", "Windows'ta kullanılamayan"},
        {"COM1.dat", "Windows'ta kullanılamayan"},
        {"lpt9", "Windows'ta kullanılamayan"},
        {"name.", "Windows'ta kullanılamayan"},
        {"dir /x.txt", "Windows'ta kullanılamayan"},
        {"x.bin.bwpart", "geçici dosyalarına ayrılmış"},
        {"x.bin.BWPART.meta", "geçici dosyalarına ayrılmış"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jsonPath.constData());
        HttpPeer peer;
        peer.route("/p", HttpPeer::ok("p"));
        peer.route("/filelist.json",
                   HttpPeer::ok(R"({"files":[{"name":"bad","path":")" + c.jsonPath +
                                R"(","url":")" + peer.url("/p").toUtf8() + R"(","sha256":")" +
                                sha("p") + R"("}]})"));
        TempGameFolder folder;
        pointAt(folder, peer.url(""));
        const auto before = snapshot(folder.path());
        RecordingSink sink;
        const auto result = run(folder, sink);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.startsWith("indirme hatası (bad): "));
        EXPECT_TRUE(result.error().message.contains(QString::fromUtf8(c.cause)))
            << qPrintable(result.error().message);
        EXPECT_EQ(peer.hits("/p"), 0);
        EXPECT_EQ(snapshot(folder.path()), before);
    }
}

#ifdef Q_OS_UNIX
// Links already inside the game folder are never read or written through,
// whether they lead out of it, nowhere, or stay inside: the entry is refused
// before anything is fetched.
TEST(SyncHostile, LinksOnAListedPathAreRefused) {
    QTemporaryDir outside;
    QFile victim(outside.filePath("victim.txt"));
    victim.open(QIODevice::WriteOnly), victim.write("original"), victim.close();
    for (const char* path : {
             "out/victim.txt",  // a folder link out
             "out/new/x.txt",   // a folder link out, with folders to create below it
             "victim-link.txt", // a file link out
             "dangling.txt",    // a link to nowhere
             "inside/kept.txt", // a folder link that stays inside
         }) {
        SCOPED_TRACE(path);
        HttpPeer peer;
        peer.route("/p", HttpPeer::ok("payload"));
        peer.route("/filelist.json",
                   HttpPeer::ok(listOf({entry("l", path, peer.url("/p"), sha("payload"))})));
        TempGameFolder folder;
        pointAt(folder, peer.url(""));
        QFile::link(outside.path(), folder.filePath("out"));
        QFile::link(outside.filePath("victim.txt"), folder.filePath("victim-link.txt"));
        QFile::link(outside.filePath("missing/none.txt"), folder.filePath("dangling.txt"));
        QDir().mkdir(folder.filePath("real"));
        QFile::link(folder.filePath("real"), folder.filePath("inside"));
        const auto outsideBefore = snapshot(outside.path());
        RecordingSink sink;
        const auto result = run(folder, sink);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message,
                  QStringLiteral("indirme hatası (l): \"%1\" yolunda bir bağlantı var; "
                                 "bağlantılar izlenmez")
                      .arg(path));
        EXPECT_EQ(peer.hits("/p"), 0);
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("real/kept.txt")));
        EXPECT_EQ(snapshot(outside.path()), outsideBefore);
        EXPECT_FALSE(QFileInfo::exists(outside.filePath("missing")));
    }
}

// A FIFO at a listed path would block the reader forever: it counts as
// unreadable and a plain file replaces it.
TEST(SyncHostile, FifoAtAListedPathIsReplaced) {
    HttpPeer peer;
    peer.route("/p", HttpPeer::ok("payload"));
    peer.route("/filelist.json",
               HttpPeer::ok(listOf({entry("fifo", "pipe", peer.url("/p"), sha("payload"))})));
    TempGameFolder folder;
    pointAt(folder, peer.url(""));
    ASSERT_EQ(mkfifo(QFile::encodeName(folder.filePath("pipe")).constData(), 0644), 0);
    RecordingSink sink;
    const auto result = run(folder, sink);
    ASSERT_TRUE(result) << qPrintable(result.error().message);
    EXPECT_TRUE(QFileInfo(folder.filePath("pipe")).isFile());
    EXPECT_EQ(folder.read("pipe"), "payload");
}
#endif

// A compressed body installs its decoded content, however large; a body
// that cannot be decoded is reported as such, not as "0 byte yazıldı".
TEST(SyncHostile, CompressedBodies) {
    QByteArray large(12 << 20, '\0');
    for (qsizetype i = 0; i < large.size(); i += 4096) {
        large[i] = char(i >> 12);
    }
    HttpPeer peer;
    peer.route("/gz", HttpPeer::response(200, "OK", gzip(large), "Content-Encoding: gzip\r\n"));
    peer.route("/bad",
               HttpPeer::response(200, "OK", QByteArray("\x1f\x8b\x08\x00garbage-garbage", 20),
                                  "Content-Encoding: gzip\r\n"));
    TempGameFolder folder;
    pointAt(folder, peer.url(""));
    peer.route("/filelist.json",
               HttpPeer::ok(listOf({entry("gz", "gz.bin", peer.url("/gz"), sha(large))})));
    RecordingSink sink;
    auto result = run(folder, sink);
    ASSERT_TRUE(result) << qPrintable(result.error().message);
    EXPECT_TRUE(folder.read("gz.bin") == large);

    peer.route("/filelist.json",
               HttpPeer::ok(listOf({entry("bad", "bad.bin", peer.url("/bad"), sha("x"))})));
    result = run(folder, sink);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.startsWith("indirme hatası (bad): yazma hatası: "))
        << qPrintable(result.error().message);
    EXPECT_FALSE(result.error().message.contains("0 byte"));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("bad.bin")));
}

// A list that announces more than the cap, or keeps coming past it, ends the
// run with a clear message instead of growing the launcher's memory; a list
// body cut off while it is read is a list that cannot be read.
TEST(SyncHostile, ListTooLongOrCutOff) {
    const NetworkTimeouts timeouts{2000, 1000};
    const struct {
        const char* what;
        QByteArray response;
        const char* expected;
    } cases[] = {
        {"announced too long",
         "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kMaxFileListBytes + 1) +
             "\r\n\r\n{\"files\":[",
         "filelist JSON hatası: yanıt 256 MiB sınırını aşıyor"},
        {"cut off after the headers", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"files\":[",
         "filelist JSON hatası: "},
        {"chunked, cut off", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n{\"fil",
         "filelist JSON hatası: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpPeer peer;
        peer.route("/filelist.json", c.response);
        TempGameFolder folder;
        pointAt(folder, peer.url(""));
        RecordingSink sink;
        const auto result = run(folder, sink, timeouts);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.startsWith(QString::fromUtf8(c.expected)))
            << qPrintable(result.error().message);
        EXPECT_TRUE(sink.statuses.isEmpty());
    }
}

} // namespace
