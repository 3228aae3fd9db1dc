/*
 * Integration tests that run updateFiles against a scripted HTTP peer or a real server process and
 * then inspect the outcome. Each test points a temporary game folder at a base URL, serves a file
 * list and its files, and runs the update through run(). It then checks the result message, the
 * folder's contents and how often the peer was asked for each path. RecordingSink keeps every
 * progress value and status text in order, so whole event sequences can be compared. Cases cover a
 * normal sync, empty lists, redirects, failures of the list or a file, local blockers, missing
 * configuration, entries that leave the folder, bad digests and cancellation.
 */
#include "core/update/file_hash.h"
#include "core/update/http_get.h"
#include "core/update/update_files.h"
#include "http_peer.h"
#include "sync_test_support.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace bw;
using bw::test::HttpPeer;
using bw::test::runBeside;
using namespace bw::test;

namespace {

// Records what the run reports, in order: "P<value>" and "S<text>".
class RecordingSink : public ProgressSink {
  public:
    // The value is formatted with QString::arg(double), so 0.5 becomes "P0.5" and 1 becomes "P1".
    void setProgress(double value) override { events << QStringLiteral("P%1").arg(value); }
    void setStatus(const QString& text) override { events << QStringLiteral("S") + text; }
    QStringList events;
};

// run starts from defaultUpdateSettings and overrides only the timeouts; callers that pass none
// get a default-built NetworkTimeouts.
Result<void> run(const GameFolder& folder, RecordingSink& sink, const CancelToken* cancel = nullptr,
                 NetworkTimeouts timeouts = {}) {
    UpdateSettings settings = defaultUpdateSettings();
    settings.timeouts = timeouts;
    return runBeside([&] { return updateFiles(folder, sink, cancel, settings); });
}

TEST(UpdateFiles, DownloadsMissingFilesAndLeavesMatchingOnesAlone) {
    QTemporaryDir root;
    QDir(root.path()).mkpath("update/data/maps");
    const QByteArray map = "meadow\n", version = "1.0\n";
    QFile m(root.filePath("update/data/maps/meadow.map"));
    m.open(QIODevice::WriteOnly), m.write(map), m.close();
    QFile v(root.filePath("update/version.txt"));
    v.open(QIODevice::WriteOnly), v.write(version), v.close();
    test::ServerProcess server(root.path());
    ASSERT_TRUE(server.ok());

    test::TempGameFolder folder;
    // launcher.ini points at the update folder under the real server's HTTP port.
    pointAt(folder, QStringLiteral("http://127.0.0.1:%1/update").arg(server.port("http")));
    folder.write("version.txt", version); // already up to date
    folder.write("notes.txt", "mine");    // not listed

    RecordingSink sink;
    const auto result = run(folder.gameFolder(), sink);
    ASSERT_TRUE(result) << qPrintable(result.error().message);
    EXPECT_EQ(folder.read("data/maps/meadow.map"), map);
    EXPECT_EQ(folder.read("version.txt"), version);
    EXPECT_EQ(folder.read("notes.txt"), "mine");
    // With two entries, progress reports i/2 at the start and end of each entry, so 0.5 appears
    // twice. Every entry is announced as checked, and then either downloaded or marked up to date.
    EXPECT_EQ(sink.events, QStringList({
                               "P0",
                               "SKontrol ediliyor: data/maps/meadow.map",
                               "Sİndiriliyor: data/maps/meadow.map",
                               "P0.5",
                               "P0.5",
                               "SKontrol ediliyor: version.txt",
                               "SGüncel: version.txt",
                               "P1",
                           }));
}

TEST(UpdateFiles, EmptyListSucceedsAtOnce) {
    // An explicit empty files array and an object with no files key both count as an empty list.
    for (const QByteArray& body : {QByteArray(R"({"files":[]})"), QByteArray("{}")}) {
        HttpPeer peer;
        peer.route("/filelist.json", HttpPeer::ok(body));
        test::TempGameFolder folder;
        pointAt(folder, peer.url(""));
        RecordingSink sink;
        ASSERT_TRUE(run(folder.gameFolder(), sink)) << body.constData();
        // An empty list reports only the final P1, with no status at all.
        EXPECT_EQ(sink.events, QStringList({"P1"})) << body.constData();
    }
}

TEST(UpdateFiles, RedirectsAreFollowedAndCapitalDigestIsAcceptedEveryRun) {
    HttpPeer peer;
    const QByteArray content = "data";
    peer.route("/a.bin", HttpPeer::response(302, "Found", "", "Location: /store/a.bin\r\n"));
    peer.route("/store/a.bin", HttpPeer::ok(content));
    peer.route(
        "/filelist.json",
        HttpPeer::ok(listOf({entry("a", "a.bin", peer.url("/a.bin"), sha(content).toUpper())})));
    test::TempGameFolder folder;
    pointAt(folder, peer.url(""));
    // The count is taken as a lower bound for each run, not an exact count, for the reason given
    // below.
    int hitsBefore = 0;
    for (int runNo = 1; runNo <= 2; ++runNo) {
        RecordingSink sink;
        const auto result = run(folder.gameFolder(), sink);
        ASSERT_TRUE(result) << qPrintable(result.error().message);
        EXPECT_EQ(folder.read("a.bin"), content);
        // Every run fetches the file again. Qt may send a GET a second time
        // when the peer's close overtakes its answer (seen under Wine), so
        // a run may count twice.
        EXPECT_GT(peer.hits("/a.bin"), hitsBefore) << runNo;
        hitsBefore = peer.hits("/a.bin");
    }
}

// Each failure ends the run with its message; the folder shows what the run
// did: the failing entry's file exactly as it was, no temporary file left
// behind (these servers name no validator, so nothing can be resumed), the
// entries after it never fetched and unlisted files untouched.
TEST(UpdateFiles, FailuresEndTheRunWithTheirMessage) {
    // Both timeouts are short so that the hanging cases end quickly.
    const NetworkTimeouts timeouts{2000, 300};
    const QByteArray good = "good content", old = "old content";
    struct Case {
        const char* what;
        QByteArray fileResponse; // answer for /f.bin
        // With hang set, the peer sends fileResponse and then keeps the connection open.
        bool hang;
        QByteArray expected;                 // the message, or its start when it ends with "…"
        std::optional<QByteArray> fileAfter; // content of f.bin, nullopt: absent
        // The value "hang" is a marker: the list route then never answers.
        QByteArray listBody = {};            // replaces the normal list
    };
    // "206" answers a plain GET with a partial response, which is refused. "body cut" promises 100
    // bytes but closes after 5. The list cases fail before any file is touched.
    const Case cases[] = {
        {"404", HttpPeer::response(404, "Not Found", "gone"), false,
         "indirme hatası (f): sunucu hatası: 404 Not Found", old},
        {"500", HttpPeer::response(500, "Internal Server Error", "oops"), false,
         "indirme hatası (f): sunucu hatası: 500 Internal Server Error", old},
        {"206", HttpPeer::response(206, "Partial Content", good), false,
         "indirme hatası (f): sunucu hatası: 206 Partial Content", old},
        {"body cut", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + good.left(5), false,
         "indirme hatası (f): yazma hatası: …", old},
        {"empty body", HttpPeer::ok(""), false,
         "indirme hatası (f): dosya indirilemedi (0 byte yazıldı)", old},
        {"wrong content", HttpPeer::ok("evil"), false,
         "indirme hatası (f): indirilen dosya listedeki sha256 ile uyuşmuyor", old},
        {"redirect loop", HttpPeer::response(302, "Found", "", "Location: /f.bin\r\n"), false,
         "indirme hatası (f): indirme hatası: …", old},
        {"no answer", {}, true, "indirme hatası (f): indirme hatası: zaman aşımı: …", old},
        {"stalls mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + good.left(5), true,
         "indirme hatası (f): yazma hatası: zaman aşımı: …", old},
        {"list is a 404 page",
         {},
         false,
         "filelist JSON hatası: …",
         old,
         HttpPeer::response(404, "Not Found", "<html><body>Not Found</body></html>")},
        {"list cut short",
         {},
         false,
         "filelist JSON hatası: …",
         old,
         HttpPeer::ok(R"({"files":[{"name":"f","path":"f.bin")")},
        {"list of wrong type",
         {},
         false,
         "filelist JSON hatası: …",
         old,
         HttpPeer::ok(R"({"files":[{"name":"f","path":"f.bin","sha256":7}]})")},
        {"list never answered", {}, false, "filelist alınamadı: zaman aşımı: …", old, "hang"},
        {"list redirect loop",
         {},
         false,
         "filelist alınamadı: …",
         old,
         HttpPeer::response(301, "Moved Permanently", "", "Location: /filelist.json\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpPeer peer;
        peer.route("/f.bin", c.fileResponse, c.hang);
        peer.route("/next.bin", HttpPeer::ok("next"));
        // The second entry lies in sub/, so an absent sub folder and zero hits on /next.bin show
        // that the run stopped at the failing entry.
        const QByteArray list =
            listOf({entry("f", "f.bin", peer.url("/f.bin"), sha(good)),
                    entry("next", "sub/next.bin", peer.url("/next.bin"), sha("next"))});
        if (c.listBody == "hang") {
            peer.route("/filelist.json", {}, true);
        } else {
            peer.route("/filelist.json", c.listBody.isEmpty() ? HttpPeer::ok(list) : c.listBody);
        }
        test::TempGameFolder folder;
        pointAt(folder, peer.url(""));
        folder.write("f.bin", old);
        folder.write("other.txt", "keep");

        RecordingSink sink;
        const auto result = run(folder.gameFolder(), sink, nullptr, timeouts);
        ASSERT_FALSE(result);
        const QByteArray message = result.error().message.toUtf8();
        // A trailing "…" makes the check a prefix match. chopped removes the UTF-8 size of "…",
        // which is three bytes.
        if (c.expected.endsWith("…")) {
            EXPECT_TRUE(message.startsWith(c.expected.chopped(QByteArray("…").size())))
                << message.constData();
        } else {
            EXPECT_EQ(message, c.expected);
        }
        if (c.fileAfter) {
            EXPECT_EQ(folder.read("f.bin"), *c.fileAfter);
        } else {
            EXPECT_FALSE(QFileInfo::exists(folder.filePath("f.bin")));
        }
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("sub")));
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("f.bin.bwpart")));
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("f.bin.bwpart.meta")));
        EXPECT_EQ(peer.hits("/next.bin"), 0);
        EXPECT_EQ(folder.read("other.txt"), "keep");

        // A file left short or wrong is fetched again by the next run.
        peer.route("/f.bin", HttpPeer::ok(good));
        peer.route("/filelist.json", HttpPeer::ok(list));
        RecordingSink again;
        ASSERT_TRUE(run(folder.gameFolder(), again, nullptr, timeouts)) << "second run";
        EXPECT_EQ(folder.read("f.bin"), good);
        EXPECT_EQ(folder.read("sub/next.bin"), "next");
    }
}

// A file named "a" blocks the folder a/x needs, and a folder named "x" blocks the file x. The
// blocker must survive as it was.
TEST(UpdateFiles, LocalFolderFailures) {
    HttpPeer peer;
    peer.route("/x", HttpPeer::ok("x"));
    const struct {
        const char* path;
        const char* blocker; // a file where a folder is needed, or a folder in place of the file
        bool blockerIsFolder;
        const char* expected;
    } cases[] = {
        {"a/x", "a", false, "indirme hatası (x): klasör oluşturulamadı: "},
        {"x", "x", true, "indirme hatası (x): dosya oluşturulamadı: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        peer.route("/filelist.json",
                   HttpPeer::ok(listOf({entry("x", c.path, peer.url("/x"), sha("x"))})));
        test::TempGameFolder folder;
        pointAt(folder, peer.url(""));
        if (c.blockerIsFolder) {
            QDir().mkdir(folder.filePath(c.blocker));
        } else {
            folder.write(c.blocker, "keep");
        }
        RecordingSink sink;
        const auto result = run(folder.gameFolder(), sink);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.startsWith(QString::fromUtf8(c.expected)))
            << qPrintable(result.error().message);
        EXPECT_EQ(QFileInfo(folder.filePath(c.blocker)).isDir(), c.blockerIsFolder);
        if (!c.blockerIsFolder) {
            EXPECT_EQ(folder.read(c.blocker), "keep");
        }
    }
}

// Three runs fail at three stages: no launcher.ini, an empty BaseURL, and a port where nothing
// listens.
TEST(UpdateFiles, NoAddressOrNoServer) {
    test::TempGameFolder folder;
    RecordingSink sink;
    auto result = run(folder.gameFolder(), sink);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.startsWith("launcher.ini okunamadı: "));

    folder.write("launcher.ini", "[Server]\nBaseURL =\n");
    result = run(folder.gameFolder(), sink);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "launcher.ini içinde [Server] BaseURL bulunamadı");

    // The server takes a free port and closes it at once, so connecting to that port is refused.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    pointAt(folder, QStringLiteral("http://127.0.0.1:%1").arg(port));
    result = run(folder.gameFolder(), sink);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.startsWith("filelist alınamadı: "))
        << qPrintable(result.error().message);
    // The same sink served all three runs, so none of the stages reported any progress or status.
    EXPECT_TRUE(sink.events.isEmpty());
}

// Entries that would reach outside the game folder, or that carry no usable
// digest, stop the run before anything is read, fetched or written for them.
TEST(UpdateFiles, RefusedEntriesStopTheRunUntouched) {
    // The cases are climbs out with "..", absolute or drive-relative paths in both slash styles,
    // and digests that are empty, 63 characters long or contain a non-hex character.
    QTemporaryDir outside;
    const QString victim = outside.filePath("victim.txt");
    const QByteArray goodDigest = sha("payload");
    const struct {
        QByteArray path;
        QByteArray digest;
        const char* cause;
    } cases[] = {
        {"../victim.txt", goodDigest, "oyun klasörünün dışına çıkıyor"},
        {"..\\victim.txt", goodDigest, "oyun klasörünün dışına çıkıyor"},
        {"sub/../../victim.txt", goodDigest, "oyun klasörünün dışına çıkıyor"},
        {victim.toUtf8(), goodDigest, "oyun klasörünün dışına çıkıyor"},
        {"\\victim.txt", goodDigest, "oyun klasörünün dışına çıkıyor"},
        {"C:victim.txt", goodDigest, "oyun klasörünün dışına çıkıyor"},
        {"c:\\victim.txt", goodDigest, "oyun klasörünün dışına çıkıyor"},
        {"victim.txt", "", "sha256 değeri geçersiz"},
        {"victim.txt", goodDigest.left(63), "sha256 değeri geçersiz"},
        {"victim.txt", goodDigest.left(63) + "g", "sha256 değeri geçersiz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.constData());
        HttpPeer peer;
        peer.route("/p", HttpPeer::ok("payload"));
        peer.route("/filelist.json",
                   HttpPeer::ok(listOf({entry("bad", c.path, peer.url("/p"), c.digest),
                                        entry("next", "next.txt", peer.url("/p"), goodDigest)})));
        // The game folder sits inside `outside`, so that a climb lands there.
        QDir(outside.path()).mkpath("game");
        QFile existing(victim);
        existing.open(QIODevice::WriteOnly), existing.write("original"), existing.close();
        QFile ini(outside.filePath("game/launcher.ini"));
        ini.open(QIODevice::WriteOnly), ini.write("[Server]\nBaseURL = " + peer.url("").toUtf8());
        ini.close();
        // The snapshot covers the whole outside tree, so a write through a climbing path would
        // show up in the comparison.
        const auto before = snapshot(outside.path());

        RecordingSink sink;
        const auto result = run(GameFolder(outside.filePath("game")), sink);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.startsWith("indirme hatası (bad): "));
        EXPECT_TRUE(result.error().message.contains(QString::fromUtf8(c.cause)))
            << qPrintable(result.error().message);
        // Even the valid "next" entry is never fetched, so all entries are validated before any
        // download starts.
        EXPECT_EQ(peer.hits("/p"), 0);
        EXPECT_EQ(snapshot(outside.path()), before);
    }
}

TEST(UpdateFiles, CancellingStopsAStalledDownloadSoon) {
    HttpPeer peer;
    // Only 3 of the promised 100 bytes are sent, and the connection is then held open, so the
    // download stalls.
    peer.route("/f", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", true);
    peer.route("/filelist.json", HttpPeer::ok(listOf({entry("f", "f", peer.url("/f"), sha("x"))})));
    test::TempGameFolder folder;
    pointAt(folder, peer.url(""));
    CancelToken cancelled;
    QTimer cancel;
    cancel.setSingleShot(true);
    // The single-shot timer cancels the token 200 ms in, while the body is stalled.
    QObject::connect(&cancel, &QTimer::timeout, [&] { cancelled.cancel(); });
    cancel.start(200);
    RecordingSink sink;
    const auto result = run(folder.gameFolder(), sink, &cancelled);
    ASSERT_FALSE(result);
    // Cancellation is reported by its own text and by the cancelled flag, not as a timeout or
    // network error.
    EXPECT_EQ(result.error().message, cancelledText());
    EXPECT_TRUE(result.error().cancelled);
}

} // namespace
