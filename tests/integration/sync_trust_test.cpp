// The updater's trust boundaries: one run at a time in a game folder, no
// link or odd node at the launcher's own files written through, and
// downloads bounded by the size the list gives.

#include "core/update/game_path.h"
#include "core/update/update_files.h"
#include "http_peer.h"
#include "sync_test_support.h"
#include "test_support.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace bw;
using namespace bw::test;

namespace {

Result<void> run(const TempGameFolder& folder, RecordingSink& sink) {
    UpdateSettings settings;
    settings.timeouts = {2000, 1000};
    return runBeside([&] { return updateFiles(folder.gameFolder(), sink, nullptr, settings); });
}

QByteArray head200(qint64 length, const QByteArray& extra = {}) {
    return "HTTP/1.1 200 OK\r\n" +
           (length >= 0 ? "Content-Length: " + QByteArray::number(length) + "\r\n" : QByteArray()) +
           extra + "Connection: close\r\n\r\n";
}

// The launcher started twice, or beside brambleway-cli sync: the second run
// stops at once with a clear message and leaves the first one's part alone;
// the first finishes with the whole file.
TEST(SyncTrust, ASecondRunInTheSameFolderStops) {
    const QByteArray data = content(2);
    const qsizetype half = data.size() / 2;
    HttpPeer peer;
    peer.route("/f", head200(data.size(), "ETag: \"e\"\r\n") + data.left(half), true);
    TempGameFolder folder;
    pointAt(folder, peer.url(""));
    peer.route("/filelist.json",
               HttpPeer::ok(listOf({sizedEntry("f", "f.bin", peer.url("/f"), data)})));
    const auto start = [&](QProcess& process) {
        process.setWorkingDirectory(folder.path());
        process.start(binPath("brambleway-cli"), {"sync"});
    };
    const auto finished = [](QProcess& process) {
        return waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30000);
    };

    QProcess first;
    start(first);
    const QString part = folder.filePath("f.bin.bwpart");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(part).size() == 1 << 20; }, 30000));
    QProcess second;
    start(second);
    ASSERT_TRUE(finished(second));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(second.readAllStandardOutput(), "");
    EXPECT_TRUE(QString::fromUtf8(second.readAllStandardError())
                    .contains("bu oyun klasöründe başka bir güncelleme sürüyor"));
    EXPECT_EQ(peer.hits("/f"), 1);
    EXPECT_EQ(QFileInfo(part).size(), half);

    peer.release("/f", data.mid(half));
    ASSERT_TRUE(finished(first));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().constData();
    EXPECT_EQ(first.readAllStandardOutput().replace("\r\n", "\n"), "Güncel! Oyuna hazırsın.\n");
    EXPECT_TRUE(folder.read("f.bin") == data);
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(kRunLockFile)));
}

#ifdef Q_OS_UNIX
// Whatever stands at the part or resume-data path (links out of the folder,
// dangling or not, a hard link to an outside file, a folder, a FIFO, a part
// far larger than the listed size) is neither written through nor resumed:
// one plain request, the file installed, the outside untouched.
TEST(SyncTrust, NothingAtThePartPathsIsWrittenThrough) {
    const QByteArray data = content(1);
    QTemporaryDir outside;
    const QString victim = outside.filePath("victim.bin");
    // Each plants its node at the part path `part` (the resume data at
    // `part` + ".meta").
    const struct {
        const char* what;
        std::function<void(const QString& part)> plant;
    } cases[] = {
        {"link to an outside file", [&](const QString& part) { QFile::link(victim, part); }},
        {"dangling link",
         [&](const QString& part) { QFile::link(outside.filePath("created.bin"), part); }},
        {"hard link to an outside file",
         [&](const QString& part) {
             ASSERT_EQ(::link(qPrintable(victim), QFile::encodeName(part).constData()), 0);
         }},
        {"link at the resume data",
         [&](const QString& part) {
             QFile::remove(part + ".meta");
             QFile::link(victim, part + ".meta");
         }},
        {"folder", [](const QString& part) { QDir().mkpath(part + "/inner/deeper"); }},
        {"FIFO",
         [](const QString& part) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(part).constData(), 0644), 0);
         }},
        {"8 GiB sparse part",
         [](const QString& path) {
             QFile part(path);
             ASSERT_TRUE(part.open(QIODevice::WriteOnly));
             ASSERT_TRUE(part.resize(qint64(8) << 30));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(victim);
        QFile outsideFile(victim);
        ASSERT_TRUE(outsideFile.open(QIODevice::WriteOnly));
        outsideFile.write(data.left(1000)); // what a resume would continue
        outsideFile.close();
        HttpPeer peer;
        peer.respond("/f", HttpPeer::file(data, "\"e\""));
        TempGameFolder folder;
        pointAt(folder, peer.url(""));
        peer.route("/filelist.json",
                   HttpPeer::ok(listOf({sizedEntry("f", "f.bin", peer.url("/f"), data)})));
        // Resume data that matches, so that the part would be continued.
        folder.write("f.bin.bwpart.meta", peer.url("/f").toUtf8() + "\n" + sha(data) + "\n\"e\"\n");
        const QString part = folder.filePath("f.bin.bwpart");
        c.plant(part);
        const auto outsideBefore = snapshot(outside.path());

        RecordingSink sink;
        const auto result = run(folder, sink);
        ASSERT_TRUE(result) << qPrintable(result.error().message);
        EXPECT_TRUE(folder.read("f.bin") == data);
        EXPECT_FALSE(QFileInfo(folder.filePath("f.bin")).isSymLink());
        EXPECT_EQ(peer.hits("/f"), 1);
        EXPECT_EQ(HttpPeer::headerOf(peer.lastRequest("/f"), "Range"), "");
        EXPECT_EQ(snapshot(outside.path()), outsideBefore);
        EXPECT_FALSE(QFileInfo::exists(part) || QFileInfo(part).isSymLink());
        EXPECT_FALSE(QFileInfo::exists(part + ".meta"));
    }
}
#endif

// A body is bounded by the listed size: an endless 200 (no length), a
// Content-Length that disagrees, or after a cut a 206 "…/*" that runs on,
// ends the download at once; the old file stays, no part is left.
TEST(SyncTrust, BodiesBoundedByTheListedSize) {
    const QByteArray data = content(1);
    const QByteArray endless = data + content(4, 9);
    const struct {
        const char* what;
        qint64 cut; // the first run's body is cut after this many bytes (-1: one run)
        std::function<QByteArray(const QByteArray&)> answer;
        const char* error;
    } cases[] = {
        {"endless 200", -1, [&](const QByteArray&) { return head200(-1) + endless; },
         "indirme hatası (f): yanıt beklenen boyutu (1048576 byte) aşıyor"},
        {"Content-Length disagrees", -1,
         [&](const QByteArray&) { return head200(endless.size()) + endless; },
         "indirme hatası (f): sunucunun bildirdiği boyut (5242880 byte) listedekiyle (1048576 "
         "byte) uyuşmuyor"},
        {"206 */ without a length runs on", 300'000,
         [&](const QByteArray&) {
             return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 300000-1048575/*\r\n"
                    "ETag: \"e\"\r\nConnection: close\r\n\r\n" +
                    endless.mid(300'000);
         },
         "indirme hatası (f): yanıt beklenen boyutu (1048576 byte) aşıyor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpPeer peer;
        TempGameFolder folder;
        pointAt(folder, peer.url(""));
        folder.write("f.bin", "old");
        peer.route("/filelist.json",
                   HttpPeer::ok(listOf({sizedEntry("f", "f.bin", peer.url("/f"), data)})));
        if (c.cut >= 0) {
            peer.respond("/f", HttpPeer::file(data, "\"e\"", c.cut));
            RecordingSink first;
            ASSERT_FALSE(run(folder, first));
            ASSERT_EQ(QFileInfo(folder.filePath("f.bin.bwpart")).size(), c.cut);
        }
        peer.respond("/f", c.answer);
        RecordingSink sink;
        const auto result = run(folder, sink);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, QString::fromUtf8(c.error));
        EXPECT_EQ(folder.read("f.bin"), "old");
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("f.bin.bwpart")));
    }
}

} // namespace
