/*
 * Runs the built brambleway-cli as a child process and checks its exit code, its stdout and
 * stderr, and the files it writes. The sync tests put a launcher.ini with a [Server] BaseURL into
 * a game folder. That URL points at a real server process, at a scripted HttpPeer, or at a port
 * where nothing listens. The filelist test parses the command's JSON output back with
 * parseFileList. writeFile builds each fixture, and cli runs one command to its end.
 */
#include "core/update/file_list.h"
#include "http_peer.h"
#include "sync_test_support.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace bw;

namespace {

// Creates the parent folders first, so nested fixtures such as update/data/maps/meadow.map take
// one call.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Waits up to 30 s. A crash or a kill gives exitCode -1, so only a normal exit reports the
// program's own code. Both streams are read as UTF-8 once the process has ended.
CliRun cli(const QStringList& args, const QString& workingDirectory = {}) {
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(test::binPath(QStringLiteral("brambleway-cli")), args);
    process.waitForFinished(30000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

TEST(SyncCommand, BringsAFolderUpToDateFromTheLocalServer) {
    QTemporaryDir root, game;
    // The files sit under update/ and BaseURL ends in /update, yet the map is expected at
    // data/maps in the game folder, without the update prefix.
    writeFile(root.filePath("update/data/maps/meadow.map"), "meadow\n");
    writeFile(root.filePath("update/version.txt"), "1.0\n");
    test::ServerProcess server(root.path());
    ASSERT_TRUE(server.ok());
    writeFile(game.filePath("launcher.ini"),
              QStringLiteral("[Server]\nBaseURL = http://127.0.0.1:%1/update\n")
                  .arg(server.port("http"))
                  .toUtf8());

    const CliRun run = cli({"sync", game.path()});
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.err);
    // Only the final success line goes to stdout; progress lines such as "İndiriliyor:" are looked
    // for in stderr.
    EXPECT_EQ(run.out, "Güncel! Oyuna hazırsın.\n");
    EXPECT_TRUE(run.err.contains("İndiriliyor: data/maps/meadow.map")) << qPrintable(run.err);
    QFile map(game.filePath("data/maps/meadow.map"));
    ASSERT_TRUE(map.open(QIODevice::ReadOnly));
    EXPECT_EQ(map.readAll(), "meadow\n");

    // The server's list names its own files only, with the real port.
    QFile list(root.filePath("update/filelist.json"));
    // The server wrote filelist.json into the served update folder. Its two entries are the map
    // and version.txt, with version.txt second and its URL carrying the server's real port.
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const auto parsed = parseFileList(list.readAll());
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->files.size(), 2);
    EXPECT_EQ(parsed->files[1].url,
              QStringLiteral("http://127.0.0.1:%1/update/version.txt").arg(server.port("http")));
}

TEST(SyncCommand, FailsWithTheRunsMessage) {
    QTemporaryDir game;
    QTcpServer closed;
    // Port 0 asks the system for a free port. Closing the server right away leaves a port where
    // connections are refused.
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    writeFile(game.filePath("launcher.ini"),
              QStringLiteral("[Server]\nBaseURL = http://127.0.0.1:%1\n").arg(port).toUtf8());
    const CliRun run = cli({"sync", game.path()});
    EXPECT_EQ(run.exitCode, 1);
    // The run must end with code 1 and the list-fetch message on stderr.
    EXPECT_TRUE(run.err.contains("filelist alınamadı: ")) << qPrintable(run.err);
}

// DIR may be relative to the working directory; one that is no folder stops
// the command before anything is read.
TEST(SyncCommand, FolderGivenRelativeOrMissing) {
    QTemporaryDir outside;
    test::HttpPeer peer;
    peer.route("/a.bin", test::HttpPeer::ok("a"));
    // The list names one file, data/a.bin, served at /a.bin and checked against the SHA-256 of
    // "a".
    peer.route("/filelist.json", test::HttpPeer::ok(test::listOf({test::entry(
                                     "a", "data/a.bin", peer.url("/a.bin"), test::sha("a"))})));
    writeFile(outside.filePath("oyun/launcher.ini"),
              "[Server]\nBaseURL = " + peer.url("").toUtf8() + "\n");

    // "oyun" is resolved against outside, the working directory.
    const CliRun run = test::runBeside([&] { return cli({"sync", "oyun"}, outside.path()); });
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.err);
    QFile file(outside.filePath("oyun/data/a.bin"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "a");
    // Nothing may land in the working directory itself.
    EXPECT_FALSE(QFileInfo::exists(outside.filePath("data")));

    const int listed = peer.hits("/filelist.json");
    // A missing name and a path to a plain file must both fail with the same message, which names
    // the argument as given.
    for (const QString& dir : {QStringLiteral("yok"), QStringLiteral("oyun/launcher.ini")}) {
        const CliRun missing = cli({"sync", dir}, outside.path());
        EXPECT_EQ(missing.exitCode, 1);
        // Line ends are normalized so one expected string holds on Windows, where the runtime
        // writes CR LF.
        EXPECT_EQ(QString(missing.err).replace("\r\n", "\n"),
                  "brambleway-cli: klasöre geçilemedi: " + dir + "\n");
    }
    // The unchanged hit count shows that neither failing run fetched the list.
    EXPECT_EQ(peer.hits("/filelist.json"), listed);
}

// Names and reason phrases from the server reach the terminal with their
// control characters blanked: no escape sequence, carriage return or bell
// from outside is written.
TEST(SyncCommand, ControlCharactersFromTheServerAreBlanked) {
    QTemporaryDir game;
    test::HttpPeer peer;
    // The 404 reason phrase carries ESC with an erase-screen sequence, a BEL, and the byte 0x9b.
    peer.route("/f", test::HttpPeer::response(404, "Not\x1b[2J\x07Found\x9b", "x"));
    peer.route("/filelist.json", test::HttpPeer::ok(test::listOf(
                                     {test::entry("evil\\u001b]0;title\\u0007\\r<b>x</b>", "f.bin",
                                                  peer.url("/f"), test::sha("f"))})));
    writeFile(game.filePath("launcher.ini"), "[Server]\nBaseURL = " + peer.url("").toUtf8() + "\n");
    const CliRun run = test::runBeside([&] { return cli({"sync", game.path()}); });
    EXPECT_EQ(run.exitCode, 1);
    // Each control character becomes a space. ESC, BEL and CR in the name give "evil ]0;title
    // <b>x</b>", with two spaces where BEL and CR stood.
    EXPECT_TRUE(
        run.err.contains("indirme hatası (evil ]0;title  <b>x</b>): sunucu hatası: 404 Not "))
        << qPrintable(run.err);
    QString err = run.err;
#ifdef Q_OS_WIN
    // The C runtime writes a line end on Windows as CR LF.
    err.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    for (const QChar c : err) {
        // Every character except newline must be printable: not below 0x20, not DEL (0x7f), and
        // not in the C1 range 0x80 to 0x9f.
        EXPECT_TRUE(c == QLatin1Char('\n') || (c.unicode() >= 0x20 && c.unicode() != 0x7f &&
                                               (c.unicode() < 0x80 || c.unicode() > 0x9f)))
            << "U+" << std::hex << int(c.unicode());
    }
}

// An interrupt (here the request to terminate) during a download that has
// stalled ends the run as cancelled: the wait is aborted, not sat out.
TEST(SyncCommand, InterruptEndsAStalledDownload) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "QProcess::terminate sends no console interrupt on Windows";
#endif
    QTemporaryDir game;
    test::HttpPeer peer;
    // The answer announces 100 bytes but carries only "abc", so the download waits for bytes that
    // never come.
    peer.route("/f", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", true);
    peer.route("/filelist.json", test::HttpPeer::ok(test::listOf(
                                     {test::entry("f", "f.bin", peer.url("/f"), test::sha("x"))})));
    writeFile(game.filePath("launcher.ini"), "[Server]\nBaseURL = " + peer.url("").toUtf8() + "\n");

    QProcess process;
    process.start(test::binPath(QStringLiteral("brambleway-cli")), {"sync", game.path()});
    // One hit on /f shows the download has started before the interrupt.
    ASSERT_TRUE(test::waitUntil([&] { return peer.hits("/f") == 1; }, 10000));
    process.terminate();
    ASSERT_TRUE(test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10000));
    // A normal exit with code 1 shows the program handled the signal itself rather than being
    // ended by it.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(err.endsWith("güncelleme iptal edildi\n")) << qPrintable(err);
    // The partial download must not be left at its destination.
    EXPECT_FALSE(QFile::exists(game.filePath("f.bin")));
}

TEST(FileListCommand, WritesTheListOfAFolder) {
    QTemporaryDir dir;
    writeFile(dir.filePath("b.txt"), "b");
    writeFile(dir.filePath("sub/a.txt"), "a");
    // The base URL is joined with each relative path to form that entry's URL.
    const CliRun run = cli({"filelist", "--base-url", "https://cdn.example/game", dir.path()});
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.err);
    const auto list = parseFileList(run.out.toUtf8());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->files.size(), 2);
    // sub/a.txt is expected second, after b.txt.
    EXPECT_EQ(list->files[1].path, "sub/a.txt");
    EXPECT_EQ(list->files[1].url, "https://cdn.example/game/sub/a.txt");
    // This is the SHA-256 of the one-byte content "a".
    EXPECT_EQ(list->files[1].sha256,
              "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");

    // Without --base-url the command must exit with 2.
    EXPECT_EQ(cli({"filelist", dir.path()}).exitCode, 2);
}

} // namespace
