#include "game_fixture.h"

#include "core/game/game_clients.h"
#include "gui/updater_window.h"
#include "platform/processes.h"

#include <QApplication>
#include <QTest>

namespace bw::test {

// Each nonblank line is split at tabs into a pid, an optional working directory, and then the
// arguments. For example, "42\t/g\tcode" gives pid 42, directory /g and arguments [code]. A first
// field that is not a number gives pid 0.
QList<ClientRecord> readClientRecords(const QByteArray& text) {
    QList<ClientRecord> records;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
        ClientRecord record;
        record.pid = fields.takeFirst().toLongLong();
        record.workingDirectory = fields.isEmpty() ? QString() : fields.takeFirst();
        record.arguments = fields;
        records << record;
    }
    return records;
}

void killProcess(qint64 pid) {
#ifdef Q_OS_WIN
    QProcess::execute(QStringLiteral("taskkill"),
                      {QStringLiteral("/F"), QStringLiteral("/PID"), QString::number(pid)});
#else
    QProcess::execute(QStringLiteral("kill"), {QStringLiteral("-KILL"), QString::number(pid)});
#endif
}

void endAllGameClients() {
    // Kills by image name rather than by pid, so clients started outside the launcher or left by
    // an earlier case end too; pkill -x matches only the exact name.
    for (const QString& name : gameClientImageNames()) {
#ifdef Q_OS_WIN
        QProcess::execute(QStringLiteral("taskkill"),
                          {QStringLiteral("/F"), QStringLiteral("/IM"), name});
#else
        QProcess::execute(QStringLiteral("pkill"),
                          {QStringLiteral("-KILL"), QStringLiteral("-x"), name});
#endif
    }
}

void GameClientsTest::SetUp() {
    endAllGameClients();
    services = std::make_unique<gui::AppServices>(folder.gameFolder());
    // A safety net: no stand-in client outlives its test by much.
    qputenv("QUILL_EXIT_AFTER_MS", "60000");
    // Unset here, so no case starts with a QUILL_RECORD value left in the environment.
    qunsetenv("QUILL_RECORD");
    // An update server that publishes an empty file list.
    updateServer = std::make_unique<HttpPeer>();
    updateServer->route("/update/filelist.json", HttpPeer::ok(R"({"files":[]})"));
    setUpdateServer(updateServer->url(QStringLiteral("/update")));
    // Asserted, so a failed copy is a fatal failure in SetUp and the test body does not run.
    ASSERT_TRUE(QFile::copy(binPath(QStringLiteral("Quill.exe")),
                            folder.path() + QStringLiteral("/Quill.exe")));
}

void GameClientsTest::TearDown() {
    // The window and the services go first, so that no client ending below
    // quits the application outside a test's own event loop.
    delete window.data();
    services.reset();
    endAllGameClients();
    // Waits up to 5 s for each outside client killed just above, so that no QProcess is deleted
    // while its process still runs.
    for (QProcess* process : outside) {
        process->waitForFinished(5000);
        delete process;
    }
}

void GameClientsTest::setUpdateServer(const QString& baseUrl) {
    folder.write(QStringLiteral("launcher.ini"),
                 QStringLiteral("[Server]\nBaseURL = %1\n").arg(baseUrl).toUtf8());
}

QProcess* GameClientsTest::startOutsideClient(const QString& imageName) {
    const QString program = outsideBin.filePath(imageName);
    if (!QFile::exists(program)) {
        QFile::copy(binPath(QStringLiteral("Quill.exe")), program);
    }
    auto* process = new QProcess;
    process->setWorkingDirectory(outsideBin.path());
    process->setProgram(program);
    process->start();
    outside << process;
    EXPECT_TRUE(process->waitForStarted(5000)) << qPrintable(imageName);
    return process;
}

void GameClientsTest::skipWhenTheListingIsEmpty() {
    const auto listing = platform::listProcesses();
    ASSERT_TRUE(listing) << qPrintable(listing.error().message);
    if (listing->trimmed().isEmpty()) {
        GTEST_SKIP() << "the system's process listing is empty (Wine 8.0's tasklist.exe is a "
                        "stub), so running clients cannot be counted here";
    }
}

void GameClientsTest::openUpdaterAndWaitReady() {
    window = gui::StartUpdateGUI(*services);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::waitUntil([this] { return button("playButton")->isEnabled(); }, 10000));
}

// The watchdog exits the loop with 1, so a return of 0 means something else quit the application
// within timeoutMs.
int GameClientsTest::runUntilQuit(int timeoutMs) {
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, qApp, [] { qApp->exit(1); });
    watchdog.start(timeoutMs);
    return qApp->exec();
}

} // namespace bw::test
