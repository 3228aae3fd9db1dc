#pragma once

#include "gui/app_services.h"
#include "http_peer.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace bw::test {

// One line of the stand-in client's record: its process id, working
// directory and arguments.
struct ClientRecord {
    qint64 pid = 0;
    QString workingDirectory;
    QStringList arguments;
};

QList<ClientRecord> readClientRecords(const QByteArray& text);

// A game folder whose update server publishes an empty file list, and game
// clients started outside the launcher under any image name. Every client of
// the four image names is ended before and after each case.
class GameClientsTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes launcher.ini with [Server] BaseURL.
    void setUpdateServer(const QString& baseUrl);
    // A stand-in client run as `imageName` from a folder of the test.
    QProcess* startOutsideClient(const QString& imageName);
    // Skips the case when the system's process listing shows no process at
    // all: Wine 8.0's tasklist.exe is a stub that prints nothing (a real
    // tasklist always lists at least itself).
    void skipWhenTheListingIsEmpty();
    // Opens the updater window and waits until the play button can be pressed.
    void openUpdaterAndWaitReady();
    // Runs the application's event loop until it quits (0) or the time runs out (1).
    int runUntilQuit(int timeoutMs = 20000);

    QPushButton* button(const char* name) const { return window->findChild<QPushButton*>(name); }
    QLabel* statusLabel() const { return window->findChild<QLabel*>("updaterStatusLabel"); }
    // The clients the launcher started that have not ended yet (`cmds`).
    std::size_t startedGameClientCount() const { return services->gameClients().cmds().size(); }
    QList<ClientRecord> launchedClients() const {
        return readClientRecords(folder.read("quill-started.txt"));
    }

    TempGameFolder folder;
    QTemporaryDir outsideBin;
    std::unique_ptr<HttpPeer> updateServer;
    QList<QProcess*> outside;
    std::unique_ptr<gui::AppServices> services;
    QPointer<QWidget> window;
};

void killProcess(qint64 pid);
void endAllGameClients();

} // namespace bw::test
