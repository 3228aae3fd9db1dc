// Delta updates against a loopback server: a changed file fetches only the
// chunks it lacks, and every fault of that path (a lying index, a server
// that answers ranges wrongly, the old file changing) ends in the whole-file
// download of the same run, or in the run's usual failure with the game
// files as they were.

#include "core/update/chunk_index.h"
#include "core/update/file_list.h"
#include "core/update/update_files.h"
#include "core/update/xxh64.h"
#include "http_peer.h"
#include "minisign_keys.h"
#include "sync_test_support.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace bw;
using namespace bw::test;

namespace {

// The chunk index of `content`, as the generator writes it.
QByteArray indexOf(const QByteArray& content) {
    QTemporaryDir dir;
    QFile file(dir.filePath("f"));
    file.open(QIODevice::WriteOnly);
    file.write(content);
    file.close();
    const auto indexed = indexFile(file.fileName());
    EXPECT_TRUE(indexed);
    return indexed ? writeChunkIndex(indexed->index) : QByteArray();
}

enum class Ranges { Honoured, Ignored, Shifted };

// A static file server for one file that answers "Range: bytes=N-M" with
// exactly those bytes (or, to show a faulty server, with the whole file or
// another range), recording the Range header of every request ("" for a
// plain one).
HttpPeer::Responder rangeFile(const QByteArray& content, QList<QByteArray>* asked,
                              Ranges ranges = Ranges::Honoured) {
    return [=](const QByteArray& head) {
        const QByteArray range = HttpPeer::headerOf(head, "Range");
        asked->append(range);
        const QList<QByteArray> bounds = range.mid(6).split('-');
        if (range.isEmpty() || ranges == Ranges::Ignored || bounds.size() != 2) {
            return HttpPeer::ok(content);
        }
        qint64 first = bounds[0].toLongLong();
        qint64 last = std::min<qint64>(bounds[1].toLongLong(), content.size() - 1);
        if (ranges == Ranges::Shifted) {
            first += 1;
            last += 1;
        }
        return HttpPeer::response(206, "Partial Content", content.mid(first, last - first + 1),
                                  "Content-Range: bytes " + QByteArray::number(first) + '-' +
                                      QByteArray::number(last) + '/' +
                                      QByteArray::number(content.size()) + "\r\n");
    };
}

// The entry of a file with its size and chunk index (and the whole file's
// XXH64 when given).
QByteArray deltaEntry(const HttpPeer& peer, const QByteArray& content, const QByteArray& index,
                      qint64 indexSize = -1, qint64 fileSize = -1,
                      std::optional<quint64> xxh64 = std::nullopt) {
    QByteArray entry = test::entry("big", "data/big.pak", peer.url("/big"), sha(content));
    entry.chop(1);
    return entry + R"(,"size":)" + QByteArray::number(fileSize >= 0 ? fileSize : content.size()) +
           R"(,"delta":{"url":")" + peer.url("/big.bwidx").toUtf8() + R"(","sha256":")" +
           sha(index) + R"(","size":)" +
           QByteArray::number(indexSize >= 0 ? indexSize : index.size()) +
           (xxh64 ? R"(,"xxh64":")" + xxh64Hex(*xxh64).toLatin1() + '"' : QByteArray()) + "}}";
}

quint64 xxh64Of(const QByteArray& content) {
    return xxh64(content.constData(), std::size_t(content.size()));
}

// 6 MiB of new content and an old version of it with three overwritten
// places and one insertion.
struct Versions {
    QByteArray now = randomBytes(6 << 20, 1);
    QByteArray old = [this] {
        QByteArray bytes = now;
        for (const qint64 at : {qint64(300'000), qint64(2'500'000), qint64(5'000'000)}) {
            bytes.replace(at, 20'000, randomBytes(20'000, quint32(at)));
        }
        bytes.insert(4'000'000, randomBytes(30'000, 9));
        return bytes;
    }();
    QByteArray index = indexOf(now);
};

const Versions& versions() {
    static const Versions v;
    return v;
}

// A sink that is also told the bytes, and can act on them.
class ByteSink : public RecordingSink {
  public:
    void setBytes(Stage stage, const QString&, qint64 done, qint64) override {
        hashed = hashed || stage == Stage::Hashing;
        if (stage == Stage::Downloading && onDownloading) {
            onDownloading(done);
        }
    }
    void setDelta(const QString& name, qint64 reused, qint64 fetched) override {
        deltas << QStringLiteral("%1 %2 %3").arg(name).arg(reused).arg(fetched);
    }
    std::function<void(qint64)> onDownloading;
    QStringList deltas;
    bool hashed = false; // the old file was read to be hashed
};

// A loopback update site serving `file` (data/big.pak) and `index`, and a
// game folder that holds `old` at the file's path.
struct DeltaSite {
    DeltaSite(const QByteArray& old, const QByteArray& file, const QByteArray& index,
              Ranges ranges = Ranges::Honoured) {
        peer.respond("/big", rangeFile(file, &asked, ranges));
        peer.route("/big.bwidx", HttpPeer::ok(index));
        pointAt(folder, peer.url(""));
        folder.write("data/big.pak", old);
    }
    void list(const QByteArray& json) { peer.route("/filelist.json", HttpPeer::ok(json)); }
    Result<void> run(ByteSink& sink, const CancelToken* cancel = nullptr,
                     const UpdateSettings& settings = {}) {
        return runBeside([&] { return updateFiles(folder.gameFolder(), sink, cancel, settings); });
    }
    QByteArray gameFile() const { return folder.read("data/big.pak"); }

    HttpPeer peer;
    QList<QByteArray> asked; // the Range header of every request for the file
    TempGameFolder folder;
};

const QStringList kStatuses = {"Kontrol ediliyor: big", "İndiriliyor: big"};

qint64 rangeBytes(const QList<QByteArray>& asked) {
    qint64 total = 0;
    for (const QByteArray& range : asked) {
        const QList<QByteArray> bounds = range.mid(6).split('-');
        total += bounds.value(1).toLongLong() - bounds.value(0).toLongLong() + 1;
    }
    return total;
}

TEST(SyncDelta, FetchesOnlyTheMissingChunks) {
    const Versions& v = versions();
    DeltaSite site(v.old, v.now, v.index);
    site.list(listOf({deltaEntry(site.peer, v.now, v.index)}));

    ByteSink sink;
    const auto result = site.run(sink);
    ASSERT_TRUE(result) << qPrintable(result.error().message);
    EXPECT_TRUE(site.gameFile() == v.now);
    EXPECT_FALSE(QFileInfo::exists(site.folder.path() + "/data/big.pak.bwpart"));
    EXPECT_EQ(sink.statuses, kStatuses);
    EXPECT_EQ(sink.progress.first(), 0.0);
    EXPECT_EQ(sink.progress.last(), 1.0);

    // One plain range request per changed place, each a closed range; about
    // the changed bytes plus a chunk on either side.
    EXPECT_EQ(site.asked.size(), 4) << site.asked.join(' ').constData();
    for (const QByteArray& range : site.asked) {
        EXPECT_TRUE(
            QRegularExpression("^bytes=\\d+-\\d+$").match(QString::fromLatin1(range)).hasMatch())
            << range.constData();
    }
    const qint64 fetched = rangeBytes(site.asked);
    EXPECT_LT(fetched, 90'000 + 8 * 64 * 1024);
    ASSERT_EQ(sink.deltas.size(), 1);
    EXPECT_EQ(
        sink.deltas[0],
        QStringLiteral("big %1 %2").arg(v.now.size() - fetched).arg(fetched + v.index.size()));
    EXPECT_EQ(site.peer.hits("/big.bwidx"), 1);
    // The old file is of another size than listed: it differs without
    // being hashed first.
    EXPECT_FALSE(sink.hashed);
}

// A file of the listed size is hashed (and meanwhile, when the list gives
// its XXH64, read once more to compare that): when it has not changed,
// nothing else happens, and no index is fetched.
TEST(SyncDelta, UnchangedFileFetchesNoIndex) {
    const Versions& v = versions();
    for (const bool quick : {false, true}) {
        SCOPED_TRACE(quick ? "with the file's XXH64 listed" : "without it");
        DeltaSite site(v.now, v.now, v.index);
        site.list(listOf({deltaEntry(site.peer, v.now, v.index, -1, -1,
                                     quick ? std::optional(xxh64Of(v.now)) : std::nullopt)}));
        UpdateSettings settings;
        settings.hashWorkers = 2;

        ByteSink sink;
        const auto result = site.run(sink, nullptr, settings);
        ASSERT_TRUE(result) << qPrintable(result.error().message);
        EXPECT_TRUE(sink.hashed);
        EXPECT_EQ(sink.statuses, (QStringList{"Kontrol ediliyor: big", "Güncel: big"}));
        EXPECT_EQ(site.peer.hits("/big.bwidx"), 0);
        EXPECT_TRUE(site.asked.isEmpty());
        EXPECT_TRUE(site.gameFile() == v.now);
        EXPECT_FALSE(QFileInfo::exists(site.folder.path() + "/data/big.pak.bwpart"));
    }
}

// A changed file of the listed size, told by its XXH64 or by its hash, is
// brought up to date from its chunks; a list whose XXH64 is wrong for a
// file that is current costs a rebuild, never a wrong file.
TEST(SyncDelta, SameSizeChangesAreToldByTheListedXxh64OrTheHash) {
    const Versions& v = versions();
    QByteArray overwritten = v.now;
    overwritten.replace(1'000'000, 20'000, randomBytes(20'000, 21));
    const struct {
        const char* what;
        const QByteArray& old;
        std::optional<quint64> listed;
    } cases[] = {
        {"changed, XXH64 listed", overwritten, xxh64Of(v.now)},
        {"changed, no XXH64", overwritten, std::nullopt},
        {"current, a wrong XXH64 listed", v.now, xxh64Of(v.now) ^ 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeltaSite site(c.old, v.now, v.index);
        site.list(listOf({deltaEntry(site.peer, v.now, v.index, -1, -1, c.listed)}));
        UpdateSettings settings;
        settings.hashWorkers = 2;
        ByteSink sink;
        const auto result = site.run(sink, nullptr, settings);
        ASSERT_TRUE(result) << qPrintable(result.error().message);
        EXPECT_TRUE(site.gameFile() == v.now);
        EXPECT_LT(rangeBytes(site.asked), 20'000 + 8 * 64 * 1024);
        EXPECT_FALSE(QFileInfo::exists(site.folder.path() + "/data/big.pak.bwpart"));
    }
}

// Every fault of the delta path: the run ends with the right file, fetched
// whole in the same run, and reports just what a plain download reports.
TEST(SyncDelta, FaultsFallBackToTheWholeFile) {
    const Versions& v = versions();
    const auto patched = [&](int offset, QByteArray value) {
        QByteArray index = v.index;
        index.replace(offset, value.size(), value);
        return index;
    };
    const auto u32 = [](quint32 value) {
        QByteArray bytes(4, 0);
        qToLittleEndian(value, bytes.data());
        return bytes;
    };
    const auto u64 = [](quint64 value) {
        QByteArray bytes(8, 0);
        qToLittleEndian(value, bytes.data());
        return bytes;
    };
    // The bytes of the first group, and where the chunk digests start.
    const quint32 firstGroup = qFromLittleEndian<quint32>(v.index.constData() + 40);
    const qsizetype digests =
        40 + 4 * ((qFromLittleEndian<qint64>(v.index.constData() + 32) + 63) / 64);
    const struct Case {
        const char* what;
        QByteArray served;      // the index the server sends
        QByteArray listed;      // the index the list vouches for
        qint64 listedSize = -1; // the index size the list gives (its own when -1)
        qint64 fileSize = -1;   // the file size the list gives (the new one when -1)
        Ranges ranges = Ranges::Honoured;
        bool indexFetched = true;
    } cases[] = {
        {"index not the listed one", v.index, patched(100, "x")},
        {"index longer than listed", v.index + "x", v.index + "x", v.index.size()},
        {"index larger than the cap", v.index, v.index, kMaxChunkIndexBytes + 1, -1,
         Ranges::Honoured, false},
        {"index cut short", v.index.left(v.index.size() - 10), v.index.left(v.index.size() - 10)},
        {"index of the format version before", patched(8, u32(2)), patched(8, u32(2))},
        {"index with other chunk sizes", patched(16, u32(16384)), patched(16, u32(16384))},
        {"index of the old version", indexOf(v.old), indexOf(v.old)},
        {"index of the old version, list without size", indexOf(v.old), indexOf(v.old), -1, -1},
        {"chunk digests that do not match", patched(int(digests) + 3 * 3, "lie"),
         patched(int(digests) + 3 * 3, "lie")},
        {"groups that do not add up", patched(40, u32(firstGroup + 1)),
         patched(40, u32(firstGroup + 1))},
        {"groups that add up but lie",
         patched(40, u32(firstGroup + 1))
             .replace(44, 4, u32(qFromLittleEndian<quint32>(v.index.constData() + 44) - 1)),
         patched(40, u32(firstGroup + 1))
             .replace(44, 4, u32(qFromLittleEndian<quint32>(v.index.constData() + 44) - 1))},
        {"no chunks", patched(32, u64(0)).left(40), patched(32, u64(0)).left(40)},
        {"a huge chunk count", patched(32, u64(quint64(1) << 60)),
         patched(32, u64(quint64(1) << 60))},
        {"server ignores ranges", v.index, v.index, -1, -1, Ranges::Ignored},
        {"206 for another range", v.index, v.index, -1, -1, Ranges::Shifted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeltaSite site(v.old, v.now, c.served, c.ranges);
        QByteArray entry = deltaEntry(site.peer, v.now, c.listed, c.listedSize, c.fileSize);
        if (std::string_view(c.what).ends_with("without size")) {
            entry.replace(R"("size":)" + QByteArray::number(v.now.size()) + ',', "");
        }
        site.list(listOf({entry}));

        ByteSink sink;
        const auto result = site.run(sink);
        ASSERT_TRUE(result) << qPrintable(result.error().message);
        EXPECT_TRUE(site.gameFile() == v.now);
        EXPECT_FALSE(QFileInfo::exists(site.folder.path() + "/data/big.pak.bwpart"));
        EXPECT_EQ(sink.statuses, kStatuses);
        EXPECT_TRUE(sink.deltas.isEmpty());
        EXPECT_EQ(site.asked.count(QByteArray()), 1) << site.asked.join(' ').constData();
        EXPECT_EQ(site.peer.hits("/big.bwidx"), c.indexFetched ? 1 : 0);
    }
}

// When the whole-file download after a failed delta fails too (here the
// server still has the old file, of another size than listed), the run ends
// with the usual message and the game files as they were.
TEST(SyncDelta, FailedFallbackLeavesTheGameFiles) {
    const Versions& v = versions();
    DeltaSite site(v.old, v.old, v.index);
    site.list(listOf({deltaEntry(site.peer, v.now, v.index)}));
    const auto before = snapshot(site.folder.path());

    ByteSink sink;
    const auto result = site.run(sink);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "indirme hatası (big): sunucunun bildirdiği boyut "
                                      "(6321456 byte) listedekiyle (6291456 byte) uyuşmuyor")
        << qPrintable(result.error().message);
    // The chunks built before the fault stay in the part for the next run.
    auto after = snapshot(site.folder.path());
    after.remove("data/big.pak.bwpart");
    EXPECT_TRUE(after == before);
    EXPECT_EQ(sink.statuses, kStatuses);
}

// The old file changes after it was cut and before its chunks are copied:
// the copied chunks no longer match, and the whole file is fetched.
TEST(SyncDelta, OldFileChangingWhileReadFallsBack) {
    const Versions& v = versions();
    DeltaSite site(v.old, v.now, v.index);
    site.list(listOf({deltaEntry(site.peer, v.now, v.index)}));

    ByteSink sink;
    bool changed = false;
    sink.onDownloading = [&](qint64) {
        if (!changed) {
            changed = true;
            QFile old(site.folder.path() + "/data/big.pak");
            old.open(QIODevice::ReadWrite);
            old.write(QByteArray(v.old.size(), 'z'));
        }
    };
    const auto result = site.run(sink);
    ASSERT_TRUE(result) << qPrintable(result.error().message);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(site.gameFile() == v.now);
    EXPECT_EQ(site.asked.count(QByteArray()), 1);
    EXPECT_TRUE(sink.deltas.isEmpty());
}

// A run cancelled half way keeps the chunks it has built; the next run
// checks them and asks only for what is still missing.
TEST(SyncDelta, InterruptedRunKeepsItsChunks) {
    const QByteArray now = randomBytes(12 << 20, 5);
    QByteArray old = now;
    old.replace(1 << 20, 100'000, randomBytes(100'000, 6));
    old.replace(9 << 20, 1 << 20, randomBytes(1 << 20, 7));
    const QByteArray index = indexOf(now);
    DeltaSite site(old, now, index);
    site.list(listOf({deltaEntry(site.peer, now, index)}));
    QList<QByteArray>& asked = site.asked;

    CancelToken cancelled;
    ByteSink first;
    first.onDownloading = [&](qint64 done) {
        if (done >= (4 << 20)) {
            cancelled.cancel();
        }
    };
    const auto stopped = site.run(first, &cancelled);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "güncelleme iptal edildi");
    EXPECT_TRUE(stopped.error().cancelled);
    EXPECT_TRUE(site.gameFile() == old);
    const QByteArray part = site.folder.read("data/big.pak.bwpart");
    ASSERT_GE(part.size(), 4 << 20);
    EXPECT_TRUE(now.startsWith(part));
    // The chunks around 1 MiB, and those at 9 MiB asked for while the copy
    // before them went on: this thread serves the peer, so a request sent
    // before the cancel may still wait to be read here; it is let in before
    // the second run counts its own (unless the cancel came before it was
    // sent at all).
    bw::test::waitUntil([&] { return asked.size() >= 2; }, 2000);
    ASSERT_GE(asked.size(), 1);
    EXPECT_LT(asked[0].mid(6).split('-')[0].toLongLong(), 2 << 20);
    asked.clear();

    ByteSink second;
    const auto result = site.run(second);
    ASSERT_TRUE(result) << qPrintable(result.error().message);
    EXPECT_TRUE(second.hashed); // of the listed size: it might have been the new file
    EXPECT_TRUE(site.gameFile() == now);
    ASSERT_EQ(asked.size(), 1) << asked.join(' ').constData();
    EXPECT_GE(asked[0].mid(6).split('-')[0].toLongLong(), part.size());
    ASSERT_EQ(second.deltas.size(), 1);
    EXPECT_EQ(second.deltas[0], QStringLiteral("big %1 %2")
                                    .arg(now.size() - rangeBytes(asked))
                                    .arg(rangeBytes(asked) + index.size()));
}

// With a signed list the signature covers each index through its digest:
// an index changed on the server afterwards is not used, and the file
// still arrives whole.
TEST(SyncDelta, SignedListVouchesForTheIndex) {
    MinisignKeys keys;
    ASSERT_TRUE(keys.ok());
    const Versions& v = versions();
    for (const bool indexChanged : {false, true}) {
        SCOPED_TRACE(indexChanged ? "index changed after signing" : "index as signed");
        QByteArray served = v.index;
        if (indexChanged) {
            served[200] = char(served[200] ^ 1);
        }
        DeltaSite site(v.old, v.now, served);
        const QByteArray list = listOf({deltaEntry(site.peer, v.now, v.index)});
        site.list(list);
        site.peer.route("/filelist.json.minisig", HttpPeer::ok(keys.sign(list)));

        UpdateSettings settings;
        settings.publicKey = keys.publicKey();
        ByteSink sink;
        const auto result = site.run(sink, nullptr, settings);
        ASSERT_TRUE(result) << qPrintable(result.error().message);
        EXPECT_TRUE(site.gameFile() == v.now);
        EXPECT_EQ(site.asked.count(QByteArray()), indexChanged ? 1 : 0);
        EXPECT_EQ(sink.deltas.size(), indexChanged ? 0 : 1);
    }
}

// The operator's steps with the programs themselves: `brambleway-cli filelist
// --delta` over the served folder of brambleway-server, then `brambleway-cli
// sync`, which names what it reused and fetched.
TEST(SyncDelta, CommandLineSiteFromTheLocalServer) {
    const Versions& v = versions();
    QTemporaryDir root;
    TempGameFolder folder;
    QDir().mkpath(root.filePath("update/data"));
    const auto put = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    put(root.filePath("update/data/big.pak"), v.now);
    put(root.filePath("update/readme.txt"), "hello\n");
    ServerProcess server(root.path());
    ASSERT_TRUE(server.ok());
    const QString base = QStringLiteral("http://127.0.0.1:%1/update").arg(server.port("http"));

    const auto cli = [](const QStringList& args) {
        QProcess process;
        process.start(binPath(QStringLiteral("brambleway-cli")), args);
        process.waitForFinished(60000);
        return std::tuple{process.exitCode(), process.readAllStandardOutput(),
                          QString::fromUtf8(process.readAllStandardError())};
    };
    const auto [listed, list, listErr] =
        cli({"filelist", "--base-url", base, "--delta", "--delta-min-size", "1000000",
             root.filePath("update")});
    ASSERT_EQ(listed, 0) << qPrintable(listErr);
    put(root.filePath("update/filelist.json"), list);
    const auto parsed = parseFileList(list);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->files.size(), 2); // the index is not listed
    ASSERT_TRUE(parsed->files[0].delta);
    EXPECT_EQ(parsed->files[0].delta->url, base + "/data/big.pak.bwidx");
    EXPECT_FALSE(parsed->files[1].delta);

    pointAt(folder, base);
    folder.write("data/big.pak", v.old);
    const auto [synced, out, err] = cli({"sync", folder.path()});
    ASSERT_EQ(synced, 0) << qPrintable(err);
    EXPECT_EQ(out, "Güncel! Oyuna hazırsın.\n");
    EXPECT_TRUE(folder.read("data/big.pak") == v.now);
    EXPECT_EQ(folder.read("readme.txt"), "hello\n");
    const QRegularExpression line(
        QStringLiteral("^data/big.pak: yeniden kullanılan 5\\.\\d MiB, indirilen 0\\.\\d MiB$"),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(line.match(err).hasMatch()) << qPrintable(err);
    EXPECT_TRUE(err.trimmed().endsWith(QStringLiteral(" MiB")) &&
                err.trimmed().split('\n').last().startsWith("yeniden kullanılan 5."))
        << qPrintable(err);
}

} // namespace
