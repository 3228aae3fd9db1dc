/*
 * Tests the play button and how the launcher quits. Starts are capped at four clients, counting
 * those started elsewhere. The launcher quits when its last started client ends or its window
 * closes, and closing also ends clients of every image name. Failures show in the status label and
 * leave the application running.
 */
#include "build_settings.h"
#include "core/game/game_clients.h"
#include "game_fixture.h"
#include "gui/updater_window.h"

#include <QApplication>
#include <QMessageBox>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

using namespace bw;
using namespace bw::test;

namespace {

using GameStart = GameClientsTest;

const QString kLaunchCode = QString::fromLatin1(build::kLaunchCode);

// True when the process had already ended or ends within 5 s.
bool ended(QProcess* process) {
    return process->state() == QProcess::NotRunning || process->waitForFinished(5000);
}

TEST_F(GameStart, StartsUpToFourCountingClientsStartedElsewhere) {
    for (int i = 0; i < 3; ++i) {
        startOutsideClient("Quill.exe");
    }
    // A client under another image name, which the Quill.exe count below leaves out: three, not
    // four.
    startOutsideClient("QuillPlus.exe");
    // GTEST_SKIP inside a helper leaves only that helper, so the case must check IsSkipped and
    // return itself.
    skipWhenTheListingIsEmpty();
    if (IsSkipped()) {
        return;
    }
    ASSERT_EQ(countGameProcesses("Quill.exe"), 3);
    openUpdaterAndWaitReady();
    const QString readyText = statusLabel()->text();

    // Three running: the press starts a fourth, with the launch code in the game folder.
    QTest::mouseClick(button("playButton"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] { return launchedClients().size() == 1; }, 5000));
    const ClientRecord launched = launchedClients().first();
    EXPECT_EQ(launched.arguments, QStringList{kLaunchCode});
    EXPECT_EQ(QDir(launched.workingDirectory).canonicalPath(), QDir(folder.path()).canonicalPath());
    EXPECT_EQ(startedGameClientCount(), 1u);
    EXPECT_EQ(statusLabel()->text(), readyText);
    EXPECT_EQ(countGameProcesses("Quill.exe"), 4);

    // Four running: a fifth press shows the warning and starts nothing.
    QTest::mouseClick(button("playButton"), Qt::LeftButton);
    QMessageBox* warning = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] { return (warning = window->findChild<QMessageBox*>("gameLimitDialog")) != nullptr; },
        5000));
    EXPECT_EQ(warning->windowTitle(), "Uyarı");
    EXPECT_EQ(warning->text(), "Maksimum oyun sayısına (4) ulaşıldı.\nYeni oyun başlatılamaz.");
    EXPECT_EQ(warning->icon(), QMessageBox::Information);
    EXPECT_EQ(warning->buttons().size(), 1);
    // Gives a start that the warning failed to prevent time to reach the record before the counts
    // are checked.
    QTest::qWait(300);
    EXPECT_EQ(launchedClients().size(), 1);
    EXPECT_EQ(startedGameClientCount(), 1u);
    EXPECT_EQ(countGameProcesses("Quill.exe"), 4);
}

TEST_F(GameStart, QuitsWhenTheLastStartedClientEnds) {
    openUpdaterAndWaitReady();
    QTest::mouseClick(button("playButton"), Qt::LeftButton);
    QTest::mouseClick(button("playButton"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] { return launchedClients().size() == 2; }, 5000));
    const QList<ClientRecord> clients = launchedClients();
    EXPECT_EQ(startedGameClientCount(), 2u);

    // The first ending leaves the launcher up; the second quits it.
    // The timers are the test's own, so none outlives it.
    bool secondKilled = false;
    // poll waits for the first ending, then secondKill kills the second client. runUntilQuit
    // returning 0 with secondKilled true shows the quit came only after that.
    QTimer poll, secondKill;
    secondKill.setSingleShot(true);
    QObject::connect(&secondKill, &QTimer::timeout, [&] {
        secondKilled = true;
        killProcess(clients[1].pid);
    });
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (startedGameClientCount() == 1) {
            poll.stop();
            // Give a wrongly posted quit the time to arrive first.
            secondKill.start(300);
        }
    });
    // Posted with delay 0, so the kill and the polling begin only once runUntilQuit's event loop
    // is running.
    QTimer::singleShot(0, &poll, [&] {
        killProcess(clients[0].pid);
        poll.start(20);
    });
    EXPECT_EQ(runUntilQuit(), 0);
    EXPECT_TRUE(secondKilled);
    EXPECT_EQ(startedGameClientCount(), 0u);
}

TEST_F(GameStart, ClientThatEndsAtOnceQuits) {
    openUpdaterAndWaitReady();
    // Replaces the fixture's 60000 after the window is open, so the client started below ends at
    // once.
    qputenv("QUILL_EXIT_AFTER_MS", "0");
    // The click is posted so that it lands inside runUntilQuit's loop, which must already run when
    // the client's ending quits the application.
    QTimer::singleShot(0, window,
                       [this] { QTest::mouseClick(button("playButton"), Qt::LeftButton); });
    EXPECT_EQ(runUntilQuit(), 0);
    const QList<ClientRecord> clients = launchedClients();
    ASSERT_EQ(clients.size(), 1);
    EXPECT_EQ(clients[0].arguments, QStringList{kLaunchCode});
    EXPECT_EQ(QDir(clients[0].workingDirectory).canonicalPath(),
              QDir(folder.path()).canonicalPath());
#ifdef Q_OS_WIN
    // The command line as the client reads it from the system: the program
    // as written (Qt alone would hand over ".\Quill.exe"), a blank, the code.
    EXPECT_EQ(folder.read("quill-command-lines.txt"),
              "./Quill.exe " + QByteArray(build::kLaunchCode) + "\n");
#endif
}

TEST_F(GameStart, FailuresShowInTheStatusLabel) {
    openUpdaterAndWaitReady();

    // The game client is missing: nothing in `cmds`, nothing quits.
    QFile::remove(folder.path() + "/Quill.exe");
    QTest::mouseClick(button("playButton"), Qt::LeftButton);
    EXPECT_TRUE(statusLabel()->text().startsWith("Oyun başlatılamadı: "))
        << qPrintable(statusLabel()->text());
    EXPECT_EQ(startedGameClientCount(), 0u);
    EXPECT_TRUE(button("playButton")->isEnabled());

    // The failure does not quit the application.
    EXPECT_EQ(runUntilQuit(500), 1);
}

TEST_F(GameStart, ListingFailureShowsInTheStatusLabel) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "tasklist runs by its full path in the system folder: PATH cannot hide it";
#endif
    openUpdaterAndWaitReady();
    const QByteArray path = qgetenv("PATH");
    // With PATH holding only the game folder, the process listing cannot run. PATH is restored
    // right after the synchronous click, before anything else starts a program.
    qputenv("PATH", QFile::encodeName(folder.path()));
    QTest::mouseClick(button("playButton"), Qt::LeftButton);
    qputenv("PATH", path);
    EXPECT_TRUE(statusLabel()->text().startsWith("Oyun durumu kontrol edilemedi: "))
        << qPrintable(statusLabel()->text());
    EXPECT_TRUE(button("playButton")->isEnabled());
    EXPECT_EQ(startedGameClientCount(), 0u);
    EXPECT_EQ(runUntilQuit(500), 1);
}

TEST_F(GameStart, ClosingEndsClientsOfAllFourNamesAndQuits) {
    openUpdaterAndWaitReady();
    QList<QProcess*> clients;
    // One outside client per image name: closing must end all of them, not only the one the
    // launcher starts.
    for (const QString& name : gameClientImageNames()) {
        clients << startOutsideClient(name);
    }
    QTest::mouseClick(button("playButton"), Qt::LeftButton);
    ASSERT_EQ(startedGameClientCount(), 1u);

    // Posted so the close happens inside runUntilQuit's loop. A return of 0 means the close quit
    // the application before the watchdog.
    QTimer::singleShot(0, window, [this] { window->close(); });
    EXPECT_EQ(runUntilQuit(), 0);
    for (QProcess* client : clients) {
        EXPECT_TRUE(ended(client)) << qPrintable(client->program());
    }
    EXPECT_EQ(countGameProcesses("Quill.exe"), 0);
    EXPECT_EQ(countGameProcesses("QuillPlus.exe"), 0);
}

TEST_F(GameStart, ClosingDuringTheSynchronisationQuitsAtOnce) {
    // An update server that accepts and never answers keeps the sync running.
    QTcpServer held;
    ASSERT_TRUE(held.listen(QHostAddress::LocalHost, 0));
    setUpdateServer(QStringLiteral("http://127.0.0.1:%1").arg(held.serverPort()));
    // A client under the lower-case image name, which closing must end as well.
    QProcess* client = startOutsideClient("quill.exe");

    // Opened directly, not through openUpdaterAndWaitReady, because the play button stays disabled
    // while the sync waits on the server.
    window = gui::StartUpdateGUI(*services);
    ASSERT_TRUE(test::waitUntil([&] { return held.hasPendingConnections(); }, 5000));
    QTest::qWait(200);
    EXPECT_FALSE(button("playButton")->isEnabled());
    EXPECT_EQ(statusLabel()->text(), "Dosyalar kontrol ediliyor...");
    // The notes and chat buttons stay usable during the sync; only play waits for it.
    for (const char* name :
         {"myNotesButton", "updateNotesButton", "beginnerNotesButton", "chatButton"}) {
        EXPECT_TRUE(button(name)->isEnabled()) << name;
    }

    QTimer::singleShot(0, window, [this] { window->close(); });
    EXPECT_EQ(runUntilQuit(), 0);
    EXPECT_TRUE(ended(client));
}

} // namespace
