// Signed file lists: signatures made by the real minisign program, checked
// before anything in the game folder is looked at.

#include "core/update/minisign.h"
#include "core/update/update_files.h"
#include "http_peer.h"
#include "minisign_keys.h"
#include "sync_test_support.h"
#include "test_support.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace bw;
using namespace bw::test;

namespace {

// Each case serves one list and signature pair to a fresh folder that holds an old p.bin. A
// passing case must install the payload. A failing case must give its exact message, report no
// status, fetch nothing from /p and leave p.bin reading "old".
TEST(SyncSignature, ListsAreReadOnlyWithAValidSignature) {
    // otherKeys is a second, independent key pair; it signs the case that must be refused as made
    // by a different key.
    MinisignKeys keys, otherKeys;
    ASSERT_TRUE(keys.ok() && otherKeys.ok());
    HttpPeer peer;
    peer.route("/p", HttpPeer::ok("payload"));
    const QByteArray list = listOf({entry("p", "p.bin", peer.url("/p"), sha("payload"))});
    const QByteArray good = keys.sign(list);
    // The second line of a minisign signature file is the base64 signature. The base64 of the
    // algorithm bytes "ED" starts with "RU", so this confirms that the default sign call makes the
    // prehashed form and not the legacy one.
    ASSERT_TRUE(good.split('\n').value(1).startsWith("RU")) << "prehashed form (\"ED\")";
    // Only the letter case of the trusted comment changes, so the signature over the list itself
    // stays valid. The global signature, which covers the trusted comment, must no longer verify.
    QByteArray changedComment = good;
    changedComment.replace("brambleway test", "brambleway TEST");
    QByteArray changedList = list;
    // The list's bytes change while the served signature stays the one made over the original
    // list.
    changedList.replace("p.bin", "P.bin"); // one byte

    // A case with an empty key stands for a build with no public key. Its signed site is still
    // expected to install as usual.
    const struct {
        const char* what;
        QByteArray listBody;
        std::optional<QByteArray> signature; // nullopt: 404
        QByteArray key;
        const char* error; // nullptr: the run succeeds
    } cases[] = {
        {"prehashed signature", list, good, keys.publicKey(), nullptr},
        {"legacy signature", list, keys.sign(list, true), keys.publicKey(), nullptr},
        {"unsigned build, signed site", list, good, {}, nullptr},
        {"list changed after signing", changedList, good, keys.publicKey(),
         "filelist imzası doğrulanamadı: imza dosya listesiyle uyuşmuyor"},
        {"signed by another key", list, otherKeys.sign(list), keys.publicKey(),
         "filelist imzası doğrulanamadı: imza başka bir anahtarla atılmış"},
        {"trusted comment changed", list, changedComment, keys.publicKey(),
         "filelist imzası doğrulanamadı: imzanın güvenilir açıklaması değiştirilmiş"},
        {"signature file cut short", list, good.left(good.size() / 2), keys.publicKey(),
         "filelist imzası doğrulanamadı: imza dosyası minisign biçiminde değil"},
        {"no signature file", list, std::nullopt, keys.publicKey(),
         "filelist imzası doğrulanamadı: imza dosyası alınamadı: sunucu hatası: 404 Not Found"},
    };
    // All cases share one peer. Each pass replaces the routes for the list and its .minisig, while
    // /p keeps serving the same payload.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        peer.route("/filelist.json", HttpPeer::ok(c.listBody));
        if (c.signature) {
            peer.route("/filelist.json.minisig", HttpPeer::ok(*c.signature));
        } else {
            // The fetch failure appears inside the signature error, after the common prefix, as
            // "sunucu hatası: 404 Not Found".
            peer.route("/filelist.json.minisig",
                       HttpPeer::response(404, "Not Found", "404 page not found\n"));
        }
        // Each case gets a new folder, because a folder remembers the newest signing time it
        // accepted (see the next test).
        TempGameFolder folder;
        pointAt(folder, peer.url(""));
        folder.write("p.bin", "old");
        // The hit count is taken before the run, so a refused case can show that this run fetched
        // nothing.
        const int fetched = peer.hits("/p");
        UpdateSettings settings;
        settings.publicKey = c.key;
        RecordingSink sink;
        const auto result =
            runBeside([&] { return updateFiles(folder.gameFolder(), sink, nullptr, settings); });
        if (!c.error) {
            ASSERT_TRUE(result) << qPrintable(result.error().message);
            EXPECT_EQ(folder.read("p.bin"), "payload");
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, QString::fromUtf8(c.error));
        // Refusal comes before any entry is checked: no status, no download and the old content
        // kept.
        EXPECT_TRUE(sink.statuses.isEmpty());
        EXPECT_EQ(peer.hits("/p"), fetched);
        EXPECT_EQ(folder.read("p.bin"), "old");
    }
}

// A validly signed but older list, replayed by whoever answers for the
// update host, is refused once a newer one was accepted in this game folder,
// and so is one without a signing time; the files stay as they are. The
// same list again, or a newer one, is read.
TEST(SyncSignature, OlderSignedListsAreRefused) {
    MinisignKeys keys;
    ASSERT_TRUE(keys.ok());
    HttpPeer peer;
    peer.route("/one", HttpPeer::ok("one"));
    peer.route("/two", HttpPeer::ok("two"));
    const QByteArray one = listOf({entry("p", "p.bin", peer.url("/one"), sha("one"))});
    const QByteArray two = listOf({entry("p", "p.bin", peer.url("/two"), sha("two"))});
    // The two trusted comments differ only in the number after "timestamp:", which is what
    // minisignTimestamp reads.
    const QString older = "timestamp:1700000000\tfile:filelist.json\thashed";
    const QString newer = "timestamp:1800000000\tfile:filelist.json\thashed";
    const struct {
        const char* what;
        QByteArray list;
        QString trustedComment;
        const char* error; // nullptr: read
        QByteArray installed;
    } steps[] = {
        {"signed in 2027", two, newer, nullptr, "two"},
        {"signed in 2023, replayed", one, older,
         "filelist reddedildi: bu liste bu klasörde daha önce kabul edilenden eski (liste: "
         "2023-11-14 22:13:20 UTC, en yenisi: 2027-01-15 08:00:00 UTC)",
         "two"},
        {"no signing time", one, "brambleway test",
         "filelist reddedildi: bu liste bu klasörde daha önce kabul edilenden eski (liste: "
         "imzada zaman yok, en yenisi: 2027-01-15 08:00:00 UTC)",
         "two"},
        {"the same list again", two, newer, nullptr, "two"},
        {"a second later", one, "timestamp:1800000001\tfile:filelist.json\thashed", nullptr, "one"},
    };
    // One folder serves every step, since a refusal depends on the newest time accepted earlier in
    // the same folder.
    TempGameFolder folder;
    pointAt(folder, peer.url(""));
    UpdateSettings settings;
    settings.publicKey = keys.publicKey();
    // The steps run in order. The newer list installs "two"; the older one, and one with no time,
    // are refused and "two" stays. An equal time is read again, so an accepted time need not be
    // strictly newer. One second later installs "one".
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        peer.route("/filelist.json", HttpPeer::ok(step.list));
        // The second argument, false, picks the prehashed form; the third sets the trusted comment
        // that carries the time.
        peer.route("/filelist.json.minisig",
                   HttpPeer::ok(keys.sign(step.list, false, step.trustedComment)));
        RecordingSink sink;
        const auto result =
            runBeside([&] { return updateFiles(folder.gameFolder(), sink, nullptr, settings); });
        if (step.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, QString::fromUtf8(step.error));
            EXPECT_TRUE(sink.statuses.isEmpty());
        } else {
            ASSERT_TRUE(result) << qPrintable(result.error().message);
        }
        // The check runs after every step, refused ones included, so a refusal is seen to leave
        // the installed file alone.
        EXPECT_EQ(folder.read("p.bin"), step.installed);
    }
    // The key is found after other words, but only where it starts a word. In "untimestamp:12" it
    // is not taken, and -1 comes back.
    EXPECT_EQ(minisignTimestamp("timestamp:1800000001\tfile:x"), 1800000001);
    EXPECT_EQ(minisignTimestamp("brambleway timestamp:12 x"), 12);
    EXPECT_EQ(minisignTimestamp("untimestamp:12"), -1);
}

TEST(SyncSignature, MalformedKeysAndSignatures) {
    EXPECT_FALSE(parseMinisignPublicKey("not base64!"));
    // 42 bytes is the length of a decoded minisign public key, so this key is refused for its
    // content and not its size.
    EXPECT_FALSE(parseMinisignPublicKey(QByteArray(42, 'A').toBase64()));
    MinisignKeys keys;
    ASSERT_TRUE(keys.ok());
    const auto key = parseMinisignPublicKey(keys.publicKey());
    ASSERT_TRUE(key);
    const QByteArray good = keys.sign("list");
    EXPECT_TRUE(verifyMinisign("list", good, *key));
    QByteArray crlf = good;
    crlf.replace("\n", "\r\n");
    // Turning every line end into CRLF must not break verification.
    EXPECT_TRUE(verifyMinisign("list", crlf, *key)) << "line ends of a Windows editor";
    // The cases are: an empty file, only an untrusted comment line, a renamed trusted-comment
    // prefix and a missing untrusted-comment prefix. Each must fail rather than be read loosely.
    for (const QByteArray& bad : {QByteArray(), QByteArray("untrusted comment: x\n"),
                                  QByteArray(good).replace("trusted comment: ", "comment: "),
                                  QByteArray(good).replace("untrusted comment: ", "")}) {
        EXPECT_FALSE(verifyMinisign("list", bad, *key)) << bad.constData();
    }
}

// The local server leaves a signed list as the operator made it and serves
// its signature; the list never names the signature file.
TEST(SyncSignature, LocalServerServesASignedSite) {
    MinisignKeys keys;
    ASSERT_TRUE(keys.ok());
    QTemporaryDir root;
    QDir(root.path()).mkpath("update");
    QFile data(root.filePath("update/data.bin"));
    data.open(QIODevice::WriteOnly), data.write("data"), data.close();

    // First start: the server writes the list; the operator signs it.
    QByteArray list;
    // The port the first start picks is passed back through --http-port at the second start.
    quint16 port = 0;
    {
        // The first server lives only in this block, so it has stopped before the operator's
        // signature is written beside the list.
        ServerProcess server(root.path());
        ASSERT_TRUE(server.ok());
        port = server.port("http");
        QFile written(root.filePath("update/filelist.json"));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        list = written.readAll();
    }
    QFile signature(root.filePath("update/filelist.json.minisig"));
    signature.open(QIODevice::WriteOnly), signature.write(keys.sign(list)), signature.close();

    ServerProcess server(root.path(), {"--http-port", QString::number(port)});
    ASSERT_TRUE(server.ok());
    // The second start must keep the list byte for byte; a rewritten list would no longer match
    // the signature.
    QFile kept(root.filePath("update/filelist.json"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), list);
    // The list the server writes must not name the .minisig file.
    EXPECT_FALSE(list.contains("minisig"));

    TempGameFolder folder;
    pointAt(folder, QStringLiteral("http://127.0.0.1:%1/update").arg(port));
    UpdateSettings settings;
    settings.publicKey = keys.publicKey();
    RecordingSink sink;
    // With the key set, the update through the real server must verify the operator's signature
    // and install data.bin.
    const auto result =
        runBeside([&] { return updateFiles(folder.gameFolder(), sink, nullptr, settings); });
    ASSERT_TRUE(result) << qPrintable(result.error().message);
    EXPECT_EQ(folder.read("data.bin"), "data");
}

} // namespace
