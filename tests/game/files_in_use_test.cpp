// An update that names a file in use: the game client the launcher started.
// Windows refuses to overwrite a running program; the update moves it aside
// under a name of its own and the next run removes it once it is free.

#include "core/update/game_path.h"
#include "core/update/update_files.h"
#include "game_fixture.h"
#include "platform/replace_file.h"
#include "sync_test_support.h"

#include <QDirIterator>
#include <QTest>

using namespace bw;
using namespace bw::test;

namespace {

using FilesInUse = GameClientsTest;

// The files replaceFile moved aside, anywhere under the folder.
QStringList asideFiles(const QString& root) {
    QStringList names;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = QDir(root).relativeFilePath(it.next());
        if (name.contains(platform::kAsideMarker)) {
            names << name;
        }
    }
    return names;
}

Result<void> syncOnce(const TempGameFolder& folder) {
    return runBeside([&folder] {
        RecordingSink sink;
        return updateFiles(folder.gameFolder(), sink);
    });
}

TEST_F(FilesInUse, RunningClientIsReplacedAndItsOldImageRemovedOnceFree) {
    openUpdaterAndWaitReady();
    QTest::mouseClick(button("playButton"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] { return launchedClients().size() == 1; }, 5000));
    const qint64 first = launchedClients().first().pid;

    // A new build of the client: the same program with bytes appended, which
    // Windows ignores when it loads it.
    const QByteArray newClient = folder.read("Quill.exe") + QByteArray("\0new build\n", 11);
    updateServer->route("/files/Quill.exe", HttpPeer::ok(newClient));
    updateServer->route(
        "/update/filelist.json",
        HttpPeer::ok(listOf(
            {entry("Quill", "Quill.exe", updateServer->url(QStringLiteral("/files/Quill.exe")),
                   sha(newClient))})));

    // Updated in the same run, with the client still running its old image.
    const auto synced = syncOnce(folder);
    ASSERT_TRUE(synced) << qPrintable(synced.error().message);
    EXPECT_EQ(folder.read("Quill.exe"), newClient);
    EXPECT_EQ(startedGameClientCount(), 1u);
#ifdef Q_OS_WIN
    EXPECT_EQ(asideFiles(folder.path()), QStringList{"Quill.exe.bwpart-old-1"});
#else
    EXPECT_TRUE(asideFiles(folder.path()).isEmpty());
#endif
    // No file list can name the aside file, so none can overwrite or read it.
    EXPECT_FALSE(gamePath(QStringLiteral("Quill.exe") + platform::kAsideMarker + "1"));

    // The next start runs the new file. While the first client runs, a run
    // leaves its old image alone.
#ifndef Q_OS_WIN
    // Downloads are written without the executable bit (0666).
    QFile::setPermissions(folder.path() + "/Quill.exe",
                          QFile::permissions(folder.path() + "/Quill.exe") | QFile::ExeOwner);
#endif
    QTest::mouseClick(button("playButton"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] { return launchedClients().size() == 2; }, 5000));
    ASSERT_TRUE(syncOnce(folder));
#ifdef Q_OS_WIN
    EXPECT_EQ(asideFiles(folder.path()).size(), 1);
#endif

    // Once the first client has ended, the next run removes the old image:
    // nothing holds it, so the second client does not run it.
    killProcess(first);
    ASSERT_TRUE(test::waitUntil([this] { return startedGameClientCount() == 1; }, 10000));
    ASSERT_TRUE(syncOnce(folder));
    EXPECT_TRUE(asideFiles(folder.path()).isEmpty());
    EXPECT_EQ(folder.read("Quill.exe"), newClient);
}

// Only a file in use goes aside: a listed name that is a folder is refused
// and stays as it was.
TEST_F(FilesInUse, FolderInTheWayIsNotMovedAside) {
    folder.write("maps/keep.txt", "player's file");
    const QByteArray content = "new";
    updateServer->route("/files/maps", HttpPeer::ok(content));
    updateServer->route(
        "/update/filelist.json",
        HttpPeer::ok(listOf({entry("maps", "maps", updateServer->url(QStringLiteral("/files/maps")),
                                   sha(content))})));
    EXPECT_FALSE(syncOnce(folder));
    EXPECT_EQ(folder.read("maps/keep.txt"), "player's file");
    EXPECT_TRUE(asideFiles(folder.path()).isEmpty());
}

} // namespace
