// Downloads that replace a game file only once the whole new content has
// arrived and checks out, that continue where an interrupted one stopped,
// and that report their bytes on the progress bar.

#include "core/update/game_path.h"
#include "core/update/http_get.h"
#include "core/update/update_files.h"
#include "http_peer.h"
#include "sync_test_support.h"
#include "test_support.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace bw;
using namespace bw::test;

namespace {

Result<void> run(const TempGameFolder& folder, RecordingSink& sink,
                 const UpdateSettings& settings = {}) {
    return runBeside([&] { return updateFiles(folder.gameFolder(), sink, nullptr, settings); });
}

QByteArray rangeAsked(const HttpPeer& peer, const QByteArray& path) {
    return HttpPeer::headerOf(peer.lastRequest(path), "Range");
}

// A body cut off at 30 % and at 60 %, each run continuing the part the one
// before left: every byte written before a cut is kept, the game file keeps
// its old content until the end, each resuming request asks for exactly the
// missing bytes (If-Range carrying the ETag), and the installed file is
// byte-exact with nothing left beside it.
TEST(SyncResume, CutSeveralTimesThenResumedByteExact) {
    UpdateSettings settings;
    settings.timeouts = {2000, 1000};
    const QByteArray big = content(32);
    HttpPeer peer;
    peer.route("/filelist.json",
               HttpPeer::ok(listOf({entry("big", "data/big.bin", peer.url("/big"), sha(big))})));
    TempGameFolder folder;
    pointAt(folder, peer.url(""));
    folder.write("data/big.bin", "old");

    qint64 kept = 0;
    for (const qint64 cutAt : {big.size() * 3 / 10, big.size() * 6 / 10}) {
        peer.respond("/big", HttpPeer::file(big, "\"v1\"", cutAt - kept));
        RecordingSink sink;
        const auto result = run(folder, sink, settings);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.startsWith("indirme hatası (big): yazma hatası: "))
            << qPrintable(result.error().message);
        EXPECT_EQ(folder.read("data/big.bin"), "old");
        const QByteArray part = folder.read("data/big.bin.bwpart");
        EXPECT_EQ(part.size(), cutAt);
        EXPECT_TRUE(big.startsWith(part)) << part.size();
        if (kept > 0) {
            EXPECT_EQ(rangeAsked(peer, "/big"), "bytes=" + QByteArray::number(kept) + "-");
            EXPECT_EQ(HttpPeer::headerOf(peer.lastRequest("/big"), "If-Range"), "\"v1\"");
        }
        kept = part.size();
    }
    ASSERT_GT(kept, 0);

    peer.respond("/big", HttpPeer::file(big, "\"v1\""));
    const qint64 sentBefore = peer.bytesSent();
    RecordingSink sink;
    const auto result = run(folder, sink, settings);
    ASSERT_TRUE(result) << qPrintable(result.error().message);
    EXPECT_EQ(rangeAsked(peer, "/big"), "bytes=" + QByteArray::number(kept) + "-");
    EXPECT_LT(peer.bytesSent() - sentBefore, big.size() - kept + 4096);
    EXPECT_TRUE(folder.read("data/big.bin") == big);
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("data/big.bin.bwpart")));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("data/big.bin.bwpart.meta")));
}

// After a cut, the second run meets a server that does not continue the
// part as asked. Whatever it does, the game file ends byte-exact or stays
// as it was; two versions are never spliced.
TEST(SyncResume, ServersThatDoNotContinueThePartStartOver) {
    UpdateSettings settings;
    settings.timeouts = {2000, 1000};
    const QByteArray v1 = content(2), v2 = content(2, 7);
    const auto rangeOr200 = [&](QByteArray rangeAnswer) -> HttpPeer::Responder {
        return [&v1, rangeAnswer](const QByteArray& head) {
            return HttpPeer::headerOf(head, "Range").isEmpty() ? HttpPeer::response(200, "OK", v1)
                                                               : rangeAnswer;
        };
    };
    const QByteArray rest = v1.mid(300'000);
    const QByteArray starRange = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 300000-" +
                                 QByteArray::number(v1.size() - 1) +
                                 "/*\r\nConnection: close\r\n\r\n" + rest;
    const struct {
        const char* what;
        QByteArray secondDigest; // what the list names in the second run
        HttpPeer::Responder second;
        QByteArray expected; // file afterwards
        int requests;        // for /f in the second run
        const char* error;   // or nullptr
        bool sized = false;  // the list gives the size
    } cases[] = {
        {"400 for the range", sha(v1), rangeOr200(HttpPeer::response(400, "Bad Request", "no")), v1,
         2, nullptr},
        {"431 for the range", sha(v1),
         rangeOr200(HttpPeer::response(431, "Request Header Fields Too Large", "")), v1, 2,
         nullptr},
        {"206 */ without a length, size listed", sha(v1), rangeOr200(starRange), v1, 1, nullptr,
         true},
        {"206 */ without a length, no size listed", sha(v1), rangeOr200(starRange), v1, 2, nullptr},
        {"ignores Range, sends 200 whole", sha(v1),
         [&](const QByteArray&) { return HttpPeer::response(200, "OK", v1, "ETag: \"v1\"\r\n"); },
         v1, 1, nullptr},
        {"file changed, list updated", sha(v2), HttpPeer::file(v2, "\"v2\""), v2, 1, nullptr},
        // The list still names v1 but the server holds v2: If-Range fails,
        // the whole v2 arrives, and the digest refuses it.
        {"file changed, list not updated", sha(v1), HttpPeer::file(v2, "\"v2\""), "old", 1,
         "indirme hatası (f): indirilen dosya listedeki sha256 ile uyuşmuyor"},
        {"206 with a wrong Content-Range", sha(v1),
         [&](const QByteArray& head) {
             if (HttpPeer::headerOf(head, "Range").isEmpty()) {
                 return HttpPeer::response(200, "OK", v1);
             }
             return HttpPeer::response(206, "Partial Content", v1.mid(10),
                                       "Content-Range: bytes 10-" +
                                           QByteArray::number(v1.size() - 1) + "/" +
                                           QByteArray::number(v1.size()) + "\r\n");
         },
         v1, 2, nullptr},
        {"416 for the range", sha(v1),
         [&](const QByteArray& head) {
             if (HttpPeer::headerOf(head, "Range").isEmpty()) {
                 return HttpPeer::response(200, "OK", v1);
             }
             return HttpPeer::response(416, "Range Not Satisfiable", "");
         },
         v1, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpPeer peer;
        TempGameFolder folder;
        pointAt(folder, peer.url(""));
        folder.write("f.bin", "old");
        peer.route("/filelist.json",
                   HttpPeer::ok(listOf({entry("f", "f.bin", peer.url("/f"), sha(v1))})));
        peer.respond("/f", HttpPeer::file(v1, "\"v1\"", 300'000));
        RecordingSink first;
        ASSERT_FALSE(run(folder, first, settings));
        ASSERT_TRUE(QFileInfo::exists(folder.filePath("f.bin.bwpart")));

        QByteArray second = entry("f", "f.bin", peer.url("/f"), c.secondDigest);
        if (c.sized) {
            second = sizedEntry("f", "f.bin", peer.url("/f"), v1);
        }
        peer.route("/filelist.json", HttpPeer::ok(listOf({second})));
        peer.respond("/f", c.second);
        const int hitsBefore = peer.hits("/f");
        RecordingSink sink;
        const auto result = run(folder, sink, settings);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, QString::fromUtf8(c.error));
        } else {
            ASSERT_TRUE(result) << qPrintable(result.error().message);
        }
        EXPECT_TRUE(folder.read("f.bin") == c.expected);
        EXPECT_EQ(peer.hits("/f") - hitsBefore, c.requests);
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("f.bin.bwpart")));
    }
}

// A validator longer than the cap (here one planted by a hostile answer
// that a server then refuses as a request header) is never stored or sent
// back: the next run fetches the file with a plain request.
TEST(SyncResume, OverlongValidatorsAreNotKept) {
    UpdateSettings settings;
    settings.timeouts = {2000, 1000};
    const QByteArray data = content(1);
    const QByteArray etag = '"' + QByteArray(60'000, 'x') + '"';
    HttpPeer peer;
    TempGameFolder folder;
    pointAt(folder, peer.url(""));
    peer.route("/filelist.json",
               HttpPeer::ok(listOf({entry("f", "f.bin", peer.url("/f"), sha(data))})));
    peer.respond("/f", HttpPeer::file(data, etag, 300'000));
    RecordingSink first;
    ASSERT_FALSE(run(folder, first, settings));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("f.bin.bwpart.meta")));

    peer.respond("/f", [&](const QByteArray& head) {
        return HttpPeer::headerOf(head, "If-Range").size() > 8192
                   ? HttpPeer::response(431, "Request Header Fields Too Large", "")
                   : HttpPeer::file(data, etag)(head);
    });
    RecordingSink second;
    const auto result = run(folder, second, settings);
    ASSERT_TRUE(result) << qPrintable(result.error().message);
    EXPECT_EQ(HttpPeer::headerOf(peer.lastRequest("/f"), "If-Range"), "");
    EXPECT_TRUE(folder.read("f.bin") == data);
}

// What a crash of the launcher leaves beside a game file: a temporary file
// without resume data is replaced, a part that is already whole is installed
// without asking the server again, a part beside a file that is up to date
// is removed.
TEST(SyncResume, LeftoversOfACrash) {
    const QByteArray data = content(1);
    HttpPeer peer;
    peer.respond("/f", HttpPeer::file(data, "\"e\""));
    peer.route("/filelist.json",
               HttpPeer::ok(listOf({entry("f", "f.bin", peer.url("/f"), sha(data))})));
    {
        TempGameFolder folder;
        pointAt(folder, peer.url(""));
        folder.write("f.bin.bwpart", "garbage from a crash");
        RecordingSink sink;
        ASSERT_TRUE(run(folder, sink));
        EXPECT_TRUE(folder.read("f.bin") == data);
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("f.bin.bwpart")));
    }
    {
        TempGameFolder folder;
        pointAt(folder, peer.url(""));
        folder.write("f.bin", "old");
        folder.write("f.bin.bwpart", data);
        folder.write("f.bin.bwpart.meta", peer.url("/f").toUtf8() + "\n" + sha(data) + "\n\"e\"\n");
        const int hits = peer.hits("/f");
        RecordingSink sink;
        ASSERT_TRUE(run(folder, sink));
        EXPECT_EQ(peer.hits("/f"), hits);
        EXPECT_TRUE(folder.read("f.bin") == data);
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("f.bin.bwpart")));
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("f.bin.bwpart.meta")));
    }
    {
        // The file is up to date by now: the part is removed.
        TempGameFolder folder;
        pointAt(folder, peer.url(""));
        folder.write("f.bin", data);
        folder.write("f.bin.bwpart", data.left(100));
        folder.write("f.bin.bwpart.meta", "x\ny\n\"e\"\n");
        RecordingSink sink;
        ASSERT_TRUE(run(folder, sink));
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("f.bin.bwpart")));
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("f.bin.bwpart.meta")));
    }
}

// The listed empty file keeps its old edge: the run fails with the 0-byte
// message, leaves an empty file, and the next run finds it up to date. An
// empty body for a file that is not empty leaves the old file as it was.
TEST(SyncResume, EmptyBodies) {
    HttpPeer peer;
    peer.route("/empty", HttpPeer::ok(""));
    TempGameFolder folder;
    pointAt(folder, peer.url(""));
    folder.write("keep.bin", "old");
    peer.route("/filelist.json",
               HttpPeer::ok(listOf({entry("keep", "keep.bin", peer.url("/empty"), sha("new"))})));
    RecordingSink first;
    auto result = run(folder, first);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "indirme hatası (keep): dosya indirilemedi (0 byte yazıldı)");
    EXPECT_EQ(folder.read("keep.bin"), "old");

    peer.route("/filelist.json",
               HttpPeer::ok(listOf({entry("e", "sub/e.bin", peer.url("/empty"), sha(""))})));
    RecordingSink second;
    result = run(folder, second);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "indirme hatası (e): dosya indirilemedi (0 byte yazıldı)");
    ASSERT_TRUE(QFileInfo(folder.filePath("sub/e.bin")).isFile());
    EXPECT_EQ(QFileInfo(folder.filePath("sub/e.bin")).size(), 0);
    RecordingSink third;
    ASSERT_TRUE(run(folder, third));
    EXPECT_TRUE(third.statuses.contains("Güncel: e"));
}

// While a large file is hashed or downloaded the bar moves between the
// entry's boundaries, which stay i/n; it never leaves them.
TEST(SyncResume, ProgressMovesWithTheBytes) {
    const QByteArray big = content(4), fresh = content(4, 3);
    HttpPeer peer;
    peer.respond("/fresh", HttpPeer::file(fresh, {}));
    peer.route("/filelist.json",
               HttpPeer::ok(listOf({entry("big", "big.bin", peer.url("/none"), sha(big)),
                                    entry("fresh", "fresh.bin", peer.url("/fresh"), sha(fresh))})));
    TempGameFolder folder;
    pointAt(folder, peer.url(""));
    folder.write("big.bin", big);
    RecordingSink sink;
    ASSERT_TRUE(run(folder, sink));
    ASSERT_GE(sink.progress.size(), 4);
    EXPECT_EQ(sink.progress.first(), 0.0);
    EXPECT_EQ(sink.progress.last(), 1.0);
    EXPECT_EQ(sink.progress.count(0.5), 1); // the second entry starts
    const auto between = [&](double low, double high) {
        return std::count_if(sink.progress.begin(), sink.progress.end(),
                             [&](double v) { return v > low && v < high; });
    };
    EXPECT_GE(between(0.0, 0.5), 2) << "hashing big.bin";
    EXPECT_GE(between(0.5, 1.0), 2) << "downloading fresh.bin";
    for (qsizetype i = 1; i < sink.progress.size(); ++i) {
        EXPECT_GE(sink.progress[i], sink.progress[i - 1]);
    }
}

// Files are hashed ahead on workers, yet every status line comes in list
// order, and an entry whose file an earlier entry replaced is judged by the
// new content.
TEST(SyncResume, HashingAheadKeepsListOrder) {
    HttpPeer peer;
    TempGameFolder folder;
    pointAt(folder, peer.url(""));
    QList<QByteArray> entries;
    QStringList expected;
    const QByteArray newer = content(1, 99);
    peer.route("/dup", HttpPeer::ok(newer));
    for (int i = 0; i < 12; ++i) {
        const QByteArray name = "f" + QByteArray::number(i);
        const QByteArray data = content(1, quint32(i));
        folder.write(QString::fromLatin1(name), data);
        entries << entry(name, name, peer.url("/none"), sha(data));
        expected << "Kontrol ediliyor: " + name << "Güncel: " + name;
        if (i == 3) {
            // dup.bin is replaced by entry "dup1"; "dup2" lists the new content.
            folder.write("dup.bin", content(1, 1000));
            entries << entry("dup1", "dup.bin", peer.url("/dup"), sha(newer));
            entries << entry("dup2", "dup.bin", peer.url("/none"), sha(newer));
            expected << "Kontrol ediliyor: dup1"
                     << "İndiriliyor: dup1"
                     << "Kontrol ediliyor: dup2"
                     << "Güncel: dup2";
        }
    }
    peer.route("/filelist.json", HttpPeer::ok(listOf(entries)));
    UpdateSettings settings;
    settings.hashWorkers = 2;
    RecordingSink sink;
    const auto result = run(folder, sink, settings);
    ASSERT_TRUE(result) << qPrintable(result.error().message);
    EXPECT_EQ(sink.statuses, expected);
    EXPECT_EQ(peer.hits("/dup"), 1);
    EXPECT_EQ(peer.hits("/none"), 0);
}

} // namespace

namespace {

struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray etag;
    QByteArray contentRange;
};

Answer get(const QString& url, const QList<std::pair<QByteArray, QByteArray>>& headers = {}) {
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    QNetworkReply* reply = manager.get(request);
    EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }, 10000));
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  reply->readAll(), reply->rawHeader("ETag"), reply->rawHeader("Content-Range")};
    delete reply;
    return answer;
}

// The local server continues a download: a range request with the current
// ETag gets the rest of the file, a stale one the whole file, and a part
// left beside a game file is finished from it.
TEST(SyncResume, LocalServerAnswersRanges) {
    const QByteArray data = content(2, 5);
    QTemporaryDir root;
    QDir(root.path()).mkpath("update");
    QFile file(root.filePath("update/big.bin"));
    file.open(QIODevice::WriteOnly), file.write(data), file.close();
    ServerProcess server(root.path());
    ASSERT_TRUE(server.ok());
    const QString url =
        QStringLiteral("http://127.0.0.1:%1/update/big.bin").arg(server.port("http"));

    const Answer whole = get(url);
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body == data);
    ASSERT_TRUE(whole.etag.startsWith('"'));
    const Answer rest = get(url, {{"Range", "bytes=1000-"}, {"If-Range", whole.etag}});
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(rest.contentRange, "bytes 1000-" + QByteArray::number(data.size() - 1) + "/" +
                                     QByteArray::number(data.size()));
    EXPECT_TRUE(rest.body == data.mid(1000));
    const Answer stale = get(url, {{"Range", "bytes=1000-"}, {"If-Range", "\"old\""}});
    EXPECT_EQ(stale.status, 200);
    EXPECT_TRUE(stale.body == data);
    EXPECT_EQ(get(url, {{"Range", "bytes=99999999-"}}).status, 416);

    TempGameFolder folder;
    pointAt(folder, QStringLiteral("http://127.0.0.1:%1/update").arg(server.port("http")));
    folder.write("big.bin.bwpart", data.left(1 << 20));
    folder.write("big.bin.bwpart.meta", url.toUtf8() + "\n" + sha(data) + "\n" + whole.etag + "\n");
    RecordingSink sink;
    const auto result = run(folder, sink);
    ASSERT_TRUE(result) << qPrintable(result.error().message);
    EXPECT_TRUE(folder.read("big.bin") == data);
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("big.bin.bwpart")));
}

} // namespace
