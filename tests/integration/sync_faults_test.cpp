// The file synchronisation against servers and game folders that misbehave:
// bodies cut off half-way, answers that stall, a disk that fills up, a
// read-only game folder and a very long file list. Each case says what the
// player sees in the updater's status label and checks what is left in the
// game folder.

#include "core/update/http_get.h"
#include "core/update/update_files.h"
#include "http_peer.h"
#include "sync_test_support.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

using namespace bw;
using bw::test::HttpPeer;
using bw::test::runBeside;
using namespace bw::test;

namespace {

Result<void> run(const test::TempGameFolder& folder, RecordingSink& sink,
                 NetworkTimeouts timeouts = {}) {
    UpdateSettings settings = defaultUpdateSettings();
    settings.timeouts = timeouts;
    return runBeside([&] { return updateFiles(folder.gameFolder(), sink, nullptr, settings); });
}

// 4 MiB that no two offsets repeat, so a misplaced part would show.
QByteArray bigContent() {
    QByteArray bytes;
    bytes.reserve(4 << 20);
    for (quint32 i = 0; bytes.size() < (4 << 20); ++i) {
        bytes.append(reinterpret_cast<const char*>(&i), sizeof i);
    }
    return bytes;
}

} // namespace

// The connection drops or stalls in the middle of a large file. The player
// sees "indirme hatası (big): …" naming the fault; the old file is intact,
// the next entry is not fetched, unlisted files are untouched, and the next
// run fetches the file whole.
TEST(SyncFaults, BodyCutOrStalledHalfWayIsFetchedWholeByTheNextRun) {
    const NetworkTimeouts timeouts{2000, 300};
    const QByteArray big = bigContent();
    const QByteArray half = big.left(big.size() / 2);
    const QByteArray header =
        "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(big.size()) + "\r\n\r\n";
    const QByteArray chunkedHalf = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                   QByteArray::number(big.size(), 16) + "\r\n" + half;
    const struct {
        const char* what;
        QByteArray response;
        bool hang;
        const char* expected; // start of the message
    } cases[] = {
        {"length announced, closed at half", header + half, false,
         "indirme hatası (big): yazma hatası: "},
        {"chunked, closed inside the chunk", chunkedHalf, false,
         "indirme hatası (big): yazma hatası: "},
        // Without a length the cut cannot be told from the end: the digest
        // check catches it.
        {"no length, closed at half", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + half, false,
         "indirme hatası (big): indirilen dosya listedeki sha256 ile uyuşmuyor"},
        {"stalls at half", header + half, true, "indirme hatası (big): yazma hatası: zaman aşımı"},
        {"stalls after the headers", header, true,
         "indirme hatası (big): yazma hatası: zaman aşımı"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpPeer peer;
        peer.route("/big", c.response, c.hang);
        peer.route("/next", HttpPeer::ok("next"));
        const QByteArray list = listOf({entry("big", "data/big.bin", peer.url("/big"), sha(big)),
                                        entry("next", "next.bin", peer.url("/next"), sha("next"))});
        peer.route("/filelist.json", HttpPeer::ok(list));
        test::TempGameFolder folder;
        pointAt(folder, peer.url(""));
        folder.write("data/big.bin", "old");
        folder.write("data/mine.txt", "keep");

        RecordingSink sink;
        const auto result = run(folder, sink, timeouts);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.startsWith(QString::fromUtf8(c.expected)))
            << qPrintable(result.error().message);
        // The game file is exactly as it was; without a validator from the
        // server nothing is kept for resuming.
        EXPECT_EQ(folder.read("data/big.bin"), "old");
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("data/big.bin.bwpart")));
        EXPECT_EQ(peer.hits("/next"), 0);
        EXPECT_EQ(folder.read("data/mine.txt"), "keep");

        peer.route("/big", HttpPeer::ok(big));
        RecordingSink again;
        const auto second = run(folder, again, timeouts);
        ASSERT_TRUE(second) << qPrintable(second.error().message);
        EXPECT_TRUE(folder.read("data/big.bin") == big);
        EXPECT_EQ(folder.read("next.bin"), "next");
        EXPECT_EQ(folder.read("data/mine.txt"), "keep");
    }
}

#ifdef Q_OS_UNIX
// The disk fills up during a download. The stand-in is the per-process file
// size limit: writes past 1 MiB fail (EFBIG) like writes on a full disk fail
// (ENOSPC), on a real file in the game folder and for any user. The player
// sees "indirme hatası (big): yazma hatası: …"; the old file is intact, the
// part that did not fit is removed (it would only keep the disk full), and
// the first run after space is freed fetches the file whole.
TEST(SyncFaults, DiskFullKeepsTheOldFileAndTheNextRunReplacesIt) {
    const QByteArray big = bigContent();
    HttpPeer peer;
    peer.route("/big", HttpPeer::ok(big));
    peer.route("/next", HttpPeer::ok("next"));
    peer.route("/filelist.json",
               HttpPeer::ok(listOf({entry("big", "big.bin", peer.url("/big"), sha(big)),
                                    entry("next", "next.bin", peer.url("/next"), sha("next"))})));
    test::TempGameFolder folder;
    pointAt(folder, peer.url(""));
    folder.write("mine.txt", "keep");
    folder.write("big.bin", "old");

    constexpr rlim_t kRoom = 1 << 20;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // A failed write, not a killed process; the disposition is put back
    // below, as the processes later tests start would inherit it.
    const auto previousXfsz = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = before;
    full.rlim_cur = kRoom;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    RecordingSink sink;
    const auto result = run(folder, sink);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, previousXfsz);

    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.startsWith("indirme hatası (big): yazma hatası: "))
        << qPrintable(result.error().message);
    EXPECT_EQ(folder.read("big.bin"), "old");
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("big.bin.bwpart")));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("next.bin")));
    EXPECT_EQ(folder.read("mine.txt"), "keep");

    RecordingSink again;
    ASSERT_TRUE(run(folder, again));
    EXPECT_TRUE(folder.read("big.bin") == big);
    EXPECT_EQ(folder.read("next.bin"), "next");
}

// Makes the permission bits bind this process even when it runs as root, by
// dropping the capabilities that override them; restores them on leaving.
class PermissionBitsBind {
  public:
    PermissionBitsBind() {
#ifdef Q_OS_LINUX
        if (geteuid() == 0) {
            set(false);
        }
#endif
    }
    ~PermissionBitsBind() {
#ifdef Q_OS_LINUX
        if (geteuid() == 0) {
            set(true);
        }
#endif
    }

  private:
#ifdef Q_OS_LINUX
    // Capabilities belong to the thread; threads started later inherit them.
    static void set(bool on) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        syscall(SYS_capget, &header, data);
        const quint32 bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        data[0].effective =
            on ? (data[0].effective | (bits & data[0].permitted)) : (data[0].effective & ~bits);
        syscall(SYS_capset, &header, data);
    }
#endif
};

// A read-only game folder (mode 0555, its files 0444). Files that are up to
// date are still reported "Güncel: …"; the first file that needs writing
// stops the run with "dosya oluşturulamadı" (or "klasör oluşturulamadı" when
// its folder is missing), and nothing in the folder changes.
TEST(SyncFaults, ReadOnlyGameFolderStopsAtTheFirstWriteAndChangesNothing) {
    {
        QTemporaryDir probeDir;
        QFile::setPermissions(probeDir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        bool writable = false;
        {
            PermissionBitsBind bind;
            writable = QFile(probeDir.filePath("probe")).open(QIODevice::WriteOnly);
        }
        QFile::setPermissions(probeDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner);
        if (writable) {
            GTEST_SKIP() << "permission bits do not bind this process";
        }
    }
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"old.bin", "indirme hatası (stale): dosya oluşturulamadı: "},
        {"new.bin", "indirme hatası (stale): dosya oluşturulamadı: "},
        {"sub/new.bin", "indirme hatası (stale): klasör oluşturulamadı: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpPeer peer;
        peer.route("/f", HttpPeer::ok("fresh"));
        peer.route("/filelist.json",
                   HttpPeer::ok(listOf({entry("same", "same.bin", peer.url("/f"), sha("same")),
                                        entry("stale", c.path, peer.url("/f"), sha("fresh"))})));
        test::TempGameFolder folder;
        pointAt(folder, peer.url(""));
        folder.write("same.bin", "same");
        folder.write("old.bin", "old");
        const auto before = snapshot(folder.path());
        const QFileDevice::Permissions readOnly =
            QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        for (const QString& name : before.keys()) {
            QFile::setPermissions(folder.filePath(name), readOnly);
        }
        QFile::setPermissions(folder.path(), readOnly | QFileDevice::ExeOwner |
                                                 QFileDevice::ExeGroup | QFileDevice::ExeOther);
        std::optional<Result<void>> result;
        RecordingSink sink;
        {
            PermissionBitsBind bind;
            result = run(folder, sink);
        }
        QFile::setPermissions(folder.path(),
                              readOnly | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        ASSERT_FALSE(*result);
        EXPECT_TRUE(result->error().message.startsWith(QString::fromUtf8(c.expected)))
            << qPrintable(result->error().message);
        EXPECT_TRUE(sink.statuses.contains("Güncel: same"));
        EXPECT_EQ(snapshot(folder.path()), before);
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("sub")));
    }
}
#endif

// A list of 100,000 entries, all up to date: the run opens and hashes a file
// for each entry, says "Güncel: …" for each and succeeds without fetching
// anything. The entries share 1,000 empty files (100 names each), which keeps
// the fixture cheap while the run does the full work. Prints how long the run
// took.
TEST(SyncFaults, HundredThousandEntriesAllUpToDate) {
    constexpr int kEntries = 100'000;
    constexpr int kFiles = 1'000;
    HttpPeer peer;
    test::TempGameFolder folder;
    for (int d = 0; d < 10; ++d) {
        QDir().mkdir(folder.filePath(QStringLiteral("d%1").arg(d)));
    }
    const QByteArray empty = sha("");
    QByteArray list = R"({"files":[)";
    list.reserve(kEntries * 160);
    for (int i = 0; i < kEntries; ++i) {
        const int f = i % kFiles;
        const QByteArray path = "d" + QByteArray::number(f % 10) + "/f" + QByteArray::number(f);
        if (i < kFiles) {
            QFile(folder.filePath(QString::fromLatin1(path))).open(QIODevice::WriteOnly);
        }
        list += (i ? "," : "") + entry("e" + QByteArray::number(i), path, peer.url("/none"), empty);
    }
    list += "]}";
    peer.route("/filelist.json", HttpPeer::ok(list));
    pointAt(folder, peer.url(""));

    RecordingSink sink;
    QElapsedTimer clock;
    clock.start();
    const auto result = run(folder, sink);
    const qint64 elapsed = clock.elapsed();
    ASSERT_TRUE(result) << qPrintable(result.error().message);
    std::printf("100000 up-to-date entries: %lld ms\n", static_cast<long long>(elapsed));
    ASSERT_EQ(sink.statuses.size(), 2 * kEntries);
    EXPECT_EQ(sink.statuses[0], "Kontrol ediliyor: e0");
    EXPECT_EQ(sink.statuses[1], "Güncel: e0");
    EXPECT_EQ(sink.statuses.last(), "Güncel: e99999");
    EXPECT_EQ(sink.statuses.count(QStringLiteral("Güncel: e5000")), 1);
    EXPECT_EQ(peer.hits("/none"), 0);
}
