/*
 * Tests that GameFolder turns a given folder, absolute or relative to the current directory, into
 * an absolute path with . and .. resolved, repeated slashes collapsed and no trailing slash except
 * on the root, and that filePath joins a name to it with exactly one slash.
 */
#include "base/game_folder.h"

#include <QDir>
#include <gtest/gtest.h>

using bw::GameFolder;

namespace {

// "/" on POSIX, the current drive ("C:/") on Windows.
const QString root = QDir::rootPath();

TEST(GameFolder, HoldsAnAbsoluteCleanPath) {
    const QString here = QDir::currentPath();
    const struct {
        QString given;
        QString path;
    } cases[] = {
        {root + "srv/game", root + "srv/game"},
        {root + "srv/game/", root + "srv/game"},
        {root + "srv//game/./data/..", root + "srv/game"},
        {"game", here + "/game"},
        {"./game/../oyun", here + "/oyun"},
        {root, root},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GameFolder(c.given).path(), c.path) << qPrintable(c.given);
    }
}

TEST(GameFolder, FilePathJoinsWithOneSeparator) {
    EXPECT_EQ(GameFolder(root + "srv/game/").filePath("launcher.ini"),
              root + "srv/game/launcher.ini");
    EXPECT_EQ(GameFolder(root + "srv/game").filePath("data/maps/a.map"),
              root + "srv/game/data/maps/a.map");
    // The root path already ends in a slash, so filePath adds none.
    EXPECT_EQ(GameFolder(root).filePath("launcher.ini"), root + "launcher.ini");
}

} // namespace
