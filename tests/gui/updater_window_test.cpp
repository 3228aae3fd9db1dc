/*
 * Drives the updater window against local update servers and checks what it shows while checking
 * and once done: title, heading style, status text, progress bar and buttons. Each test sets up a
 * server tree or a scripted peer, points the game folder's settings at it, opens the window
 * through StartUpdateGUI and waits until the play button is enabled. Play becomes enabled both
 * after a finished check and after a failed one. TearDown deletes the windows a test created by
 * their object names, before the fixture's services are destroyed.
 */
#include "core/update/chunk_index.h"
#include "core/update/file_list.h"
#include "gui/app_services.h"
#include "gui/launcher_window.h"
#include "gui/updater_window.h"
#include "http_peer.h"
#include "sync_test_support.h"
#include "test_support.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace bw;

namespace {

class UpdaterWindow : public testing::Test {
  protected:
    // An update server whose file list has no entries.
    void serveEmptyFileList() {
        // The list is served from the update path under root, so the BaseURL written below ends in
        // /update.
        QDir(root.path()).mkpath("update");
        QFile list(root.filePath("update/filelist.json"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(R"({"files":[]})");
        list.close();
        server = std::make_unique<test::ServerProcess>(root.path());
        ASSERT_TRUE(server->ok());
        folder.write("launcher.ini",
                     QStringLiteral("[Server]\nBaseURL = http://127.0.0.1:%1/update\n")
                         .arg(server->port("http"))
                         .toUtf8());
    }
    // findChild searches every descendant by object name and type and returns null when either
    // does not match, so callers assert where the widget may be absent.
    template <typename T> T* child(const char* name) const { return window->findChild<T*>(name); }
    bool waitReady() const {
        // Play stays disabled while the check runs; this polls for up to 10000 ms until it is
        // enabled.
        return test::waitUntil([this] { return child<QPushButton>("playButton")->isEnabled(); },
                               10000);
    }

    void TearDown() override {
        // Windows go before the services they use.
        QList<QPointer<QWidget>> windows;
        // QPointer entries become null if deleting one window also destroys another, and deleting
        // a null pointer does nothing, so no window is deleted twice.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "updaterWindow" || w->objectName() == "launcherWindow") {
                windows << w;
            }
        }
        // TearDown runs before the fixture's members are destroyed, so the windows are gone while
        // services is still alive.
        for (const QPointer<QWidget>& w : windows) {
            delete w.data();
        }
    }

    test::TempGameFolder folder;
    QTemporaryDir root;
    std::unique_ptr<test::ServerProcess> server;
    // Built on the temporary game folder, which is declared earlier and therefore outlives it.
    gui::AppServices services{folder.gameFolder()};
    // Not deleted through this pointer; TearDown finds the window by its object name instead.
    QWidget* window = nullptr;
};

TEST_F(UpdaterWindow, BuiltCheckingWithPlayDisabled) {
    serveEmptyFileList();
    window = gui::StartUpdateGUI(services);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Brambleway Güncelleyici");
    EXPECT_EQ(window->size(), QSize(700, 500));

    auto* heading = child<QLabel>("updaterHeading");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), "Brambleway Güncelleyici");
    EXPECT_TRUE(heading->font().bold());
    EXPECT_EQ(heading->font().pointSize(), 24);
    const QColor colour = heading->palette().color(QPalette::WindowText);
    // Premultiplying scales each colour channel by alpha/255, so this single value pins both the
    // colour and its transparency.
    EXPECT_EQ(qPremultiply(colour.rgba()), qRgba(0, 120, 150, 155));

    EXPECT_EQ(child<QLabel>("updaterStatusLabel")->text(), "Dosyalar kontrol ediliyor...");
    auto* bar = child<QProgressBar>("updaterProgressBar");
    // Read straight after construction, while the check is still running.
    EXPECT_EQ(bar->value(), bar->minimum());
    EXPECT_TRUE(bar->isTextVisible());
    auto* play = child<QPushButton>("playButton");
    EXPECT_EQ(play->text(), "Oyna");
    EXPECT_FALSE(play->icon().isNull());
    EXPECT_FALSE(play->isEnabled());

    QStringList row;
    for (const char* name :
         {"myNotesButton", "updateNotesButton", "beginnerNotesButton", "chatButton"}) {
        auto* button = child<QPushButton>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->isEnabled()) << name;
        row << button->text();
    }
    EXPECT_EQ(row,
              QStringList({"Notlarım", "Güncelleme Notları", "Yeni Başlayan Notları", "Sohbet"}));
    // Ends the test only after the check has finished.
    ASSERT_TRUE(waitReady());
}

TEST_F(UpdaterWindow, EmptyFileListIsReadyAtFullProgress) {
    serveEmptyFileList();
    window = gui::StartUpdateGUI(services);
    ASSERT_TRUE(waitReady());
    EXPECT_EQ(child<QLabel>("updaterStatusLabel")->text(), "Güncel! Oyuna hazırsın.");
    auto* bar = child<QProgressBar>("updaterProgressBar");
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(bar->text(), "100%");
}

TEST_F(UpdaterWindow, UnreachableServerShowsTheFailureAndAllowsPlay) {
    QTcpServer closed;
    // Port 0 lets the system pick a free port. Closing the server at once leaves a loopback port
    // with nothing listening, so the file list request fails.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    folder.write("launcher.ini",
                 QStringLiteral("[Server]\nBaseURL = http://127.0.0.1:%1\n").arg(port).toUtf8());
    window = gui::StartUpdateGUI(services);
    ASSERT_TRUE(waitReady());
    const QString text = child<QLabel>("updaterStatusLabel")->text();
    EXPECT_TRUE(text.startsWith("filelist alınamadı: ")) << qPrintable(text);
}

// A site with chunk indexes, as `brambleway-cli filelist --delta` writes it:
// the window brings the old file to the new content and ends ready.
TEST_F(UpdaterWindow, DeltaSiteUpdatesTheOldFile) {
    // The old file is 6 MiB of seeded random bytes with 50,000 bytes changed from offset
    // 3,145,728. Since 3,145,728 + 50,000 stays below 4,194,304, the change lies inside one 1 MiB
    // chunk and the others match.
    const QByteArray now = test::randomBytes(6 << 20, 11);
    QByteArray old = now;
    old.replace(3 << 20, 50'000, test::randomBytes(50'000, 12));
    QDir(root.path()).mkpath("update/data");
    QFile file(root.filePath("update/data/big.pak"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(now);
    file.close();
    server = std::make_unique<test::ServerProcess>(root.path());
    ASSERT_TRUE(server->ok());
    const QString base = QStringLiteral("http://127.0.0.1:%1/update").arg(server->port("http"));
    const auto list = generateFileList(root.filePath("update"), base, {"filelist.json"}, {},
                                       chunkIndexWriter(1 << 20));
    ASSERT_TRUE(list);
    // The single entry must carry delta data, so the run below goes through the chunk indexes.
    ASSERT_TRUE(list->files[0].delta);
    QFile listFile(root.filePath("update/filelist.json"));
    ASSERT_TRUE(listFile.open(QIODevice::WriteOnly));
    listFile.write(writeFileList(*list));
    listFile.close();
    // Points the game folder at base, the same address the file list was generated with.
    test::pointAt(folder, base);
    // The old content sits at the same relative path the server tree uses.
    folder.write("data/big.pak", old);

    window = gui::StartUpdateGUI(services);
    ASSERT_TRUE(waitReady());
    EXPECT_EQ(child<QLabel>("updaterStatusLabel")->text(), "Güncel! Oyuna hazırsın.");
    auto* bar = child<QProgressBar>("updaterProgressBar");
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(folder.read("data/big.pak") == now);
    // No partial file may remain beside the target once the update has ended.
    EXPECT_FALSE(QFile::exists(folder.path() + "/data/big.pak.bwpart"));
}

TEST_F(UpdaterWindow, StartGameHidesTheLauncherForGood) {
    serveEmptyFileList();
    // Created without a parent; TearDown deletes it by its object name.
    QWidget* launcher = new gui::LauncherWindow(services);
    launcher->show();
    QTest::mouseClick(launcher->findChild<QPushButton*>("startGameButton"), Qt::LeftButton);
    EXPECT_FALSE(launcher->isVisible());
    QWidget* updater = nullptr;
    // The updater is created by the launcher, so it is found among the top-level widgets by its
    // object name.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "updaterWindow") {
            updater = w;
        }
    }
    ASSERT_NE(updater, nullptr);
    EXPECT_TRUE(updater->isVisible());
    window = updater;
    ASSERT_TRUE(waitReady());
    // Checked again after the update has ended: the launcher does not come back when the updater
    // is ready.
    EXPECT_FALSE(launcher->isVisible());
}

// Text from outside (a file list entry's name, notes, an address from
// report.ini) shows as it stands in the updater window and its dialogs.
TEST_F(UpdaterWindow, OutsideTextShowsAsPlainText) {
    // Bold, image and link markup. Rich-text rendering would drop the tags, so matching the raw
    // string shows the text was taken as plain text.
    const QByteArray markup = "<b>kalin</b><img src='x.png'><a href='http://example.org/'>bag</a>";
    const QString shown = QString::fromLatin1(markup);
    // The list's one entry points at loopback port 1, so its download fails and the status text
    // names the entry by its markup name.
    test::HttpPeer peer;
    // The entry's file is on a server that is gone, so the run fails naming it.
    peer.route("/update/filelist.json",
               test::HttpPeer::ok(test::listOf({test::entry(
                   markup, "oyun.dat", "http://127.0.0.1:1/oyun.dat", test::sha("x"))})));
    peer.route("/notes/updatenotes.txt", test::HttpPeer::ok(markup));
    test::pointAt(folder, peer.url("/update"));
    // The notes buttons fetch from the [Bad] BaseURL in report.ini, which here is the peer's
    // /notes path.
    folder.write("report.ini", "[Bad]\nBaseURL=" + peer.url("/notes").toUtf8() + "\n");

    window = gui::StartUpdateGUI(services);
    ASSERT_TRUE(waitReady());
    auto* status = child<QLabel>("updaterStatusLabel");
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("indirme hatası (") + shown + "): "))
        << qPrintable(status->text());

    QTest::mouseClick(child<QPushButton>("updateNotesButton"), Qt::LeftButton);
    QPointer<QDialog> notes = child<QDialog>("updateNotesDialog");
    ASSERT_NE(notes, nullptr);
    auto* text = notes->findChild<QPlainTextEdit*>("updateNotesText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(), shown);
    // The dialog is rejected and then expected to delete itself, which the QPointer shows by
    // becoming null.
    notes->reject();
    ASSERT_TRUE(test::waitUntil([&] { return notes.isNull(); }, 5000));

    // An address that is no HTTP address comes back in the error text.
    folder.write("report.ini", "[Bad]\nBaseURL=" + markup + "\n");
    // report.ini now holds the markup as its address, and the next click reads that new value.
    QTest::mouseClick(child<QPushButton>("beginnerNotesButton"), Qt::LeftButton);
    auto* error = child<QMessageBox>("notesErrorDialog");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_TRUE(error->text().contains(shown)) << qPrintable(error->text());
}

} // namespace
