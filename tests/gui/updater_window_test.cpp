#include "gui/app_services.h"
#include "gui/launcher_window.h"
#include "gui/updater_window.h"
#include "test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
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
    gui::AppServices services; // outlives the windows of the case
    // An update server whose file list has no entries.
    void serveEmptyFileList() {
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
    template <typename T> T* child(const char* name) const { return window->findChild<T*>(name); }
    bool waitReady() const {
        return QTest::qWaitFor([this] { return child<QPushButton>("playButton")->isEnabled(); },
                               10000);
    }

    test::TempGameFolder folder;
    QTemporaryDir root;
    std::unique_ptr<test::ServerProcess> server;
    QWidget* window = nullptr;
};

TEST_F(UpdaterWindow, BuiltCheckingWithPlayDisabled) {
    serveEmptyFileList();
    window = gui::StartUpdateGUI(*qApp, services);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Brambleway Güncelleyici");
    EXPECT_EQ(window->size(), QSize(700, 500));

    auto* heading = child<QLabel>("updaterHeading");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), "Brambleway Güncelleyici");
    EXPECT_TRUE(heading->font().bold());
    EXPECT_EQ(heading->font().pointSize(), 24);
    const QColor colour = heading->palette().color(QPalette::WindowText);
    EXPECT_EQ(qPremultiply(colour.rgba()), qRgba(0, 120, 150, 155));

    EXPECT_EQ(child<QLabel>("updaterStatusLabel")->text(), "Dosyalar kontrol ediliyor...");
    auto* bar = child<QProgressBar>("updaterProgressBar");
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
    ASSERT_TRUE(waitReady());
}

TEST_F(UpdaterWindow, EmptyFileListIsReadyAtFullProgress) {
    serveEmptyFileList();
    window = gui::StartUpdateGUI(*qApp, services);
    ASSERT_TRUE(waitReady());
    EXPECT_EQ(child<QLabel>("updaterStatusLabel")->text(), "Güncel! Oyuna hazırsın.");
    auto* bar = child<QProgressBar>("updaterProgressBar");
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(bar->text(), "100%");
}

TEST_F(UpdaterWindow, UnreachableServerShowsTheFailureAndAllowsPlay) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    folder.write("launcher.ini",
                 QStringLiteral("[Server]\nBaseURL = http://127.0.0.1:%1\n").arg(port).toUtf8());
    window = gui::StartUpdateGUI(*qApp, services);
    ASSERT_TRUE(waitReady());
    const QString text = child<QLabel>("updaterStatusLabel")->text();
    EXPECT_TRUE(text.startsWith("filelist alınamadı: ")) << qPrintable(text);
}

TEST_F(UpdaterWindow, StartGameHidesTheLauncherForGood) {
    serveEmptyFileList();
    QWidget* launcher = gui::buildLauncherWindow(*qApp, services);
    launcher->show();
    QTest::mouseClick(launcher->findChild<QPushButton*>("startGameButton"), Qt::LeftButton);
    EXPECT_FALSE(launcher->isVisible());
    QWidget* updater = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "updaterWindow") {
            updater = w;
        }
    }
    ASSERT_NE(updater, nullptr);
    EXPECT_TRUE(updater->isVisible());
    window = updater;
    ASSERT_TRUE(waitReady());
    EXPECT_FALSE(launcher->isVisible());
}

} // namespace
