#include "gui/app_services.h"
#include "gui/launcher_window.h"
#include "test_support.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace bw;

namespace {

class LauncherWindow : public testing::Test {
  protected:
    gui::AppServices services; // outlives the windows of the case
    void start() {
        window = gui::buildLauncherWindow(*qApp, services);
        label = window->findChild<QLabel*>("serverStatusLabel");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), "Kontrol ediliyor...");
        window->show();
        task = gui::startStartupTask(label, window, services.chatClient());
    }
    void TearDown() override {
        ASSERT_TRUE(BW_WAIT_UNTIL(task.isNull(), 10000));
        delete window;
    }
    QColor labelColor() const { return label->palette().color(QPalette::WindowText); }

    test::TempGameFolder folder;
    QTcpServer login;
    QPointer<QWidget> window;
    QLabel* label = nullptr;
    QPointer<QThread> task;
};

TEST_F(LauncherWindow, HasItsButtons) {
    start();
    EXPECT_EQ(window->windowTitle(), "Brambleway Launcher");
    QStringList texts;
    for (const char* name : {"startGameButton", "siteButton", "updateNotesButton", "chatButton",
                             "beginnerNotesButton", "myNotesButton"}) {
        auto* button = window->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        texts << button->text();
    }
    EXPECT_EQ(texts, QStringList({"Oyunu Başlat", "Site", "Güncelleme Notları", "Sohbet",
                                  "Yeni Başlayan Notları", "Notlarım"}));
}

TEST_F(LauncherWindow, OpenWhenLoginServerListens) {
    ASSERT_TRUE(login.listen(QHostAddress::LocalHost, 0));
    folder.write("launcher.ini", QStringLiteral("[LOGIN_SERVER]\nIP_0=127.0.0.1\nPort_0=%1\n")
                                     .arg(login.serverPort())
                                     .toUtf8());
    folder.write("report.ini", "[Report]\nBaseURL=http://127.0.0.1:9/\n[Bad]\nBaseURL=http://x\n");
    start();
    ASSERT_TRUE(BW_WAIT_UNTIL(label->text() == "Açık", 5000)) << qPrintable(label->text());
    EXPECT_EQ(labelColor(), QColor(0, 255, 0, 255));
}

TEST_F(LauncherWindow, ClosedWhenNothingListens) {
    ASSERT_TRUE(login.listen(QHostAddress::LocalHost, 0));
    const quint16 port = login.serverPort();
    login.close();
    folder.write("launcher.ini",
                 QStringLiteral("[LOGIN_SERVER]\nIP_0=127.0.0.1\nPort_0=%1\n").arg(port).toUtf8());
    folder.write("report.ini", "[Report]\nBaseURL=http://127.0.0.1:9/\n");
    start();
    ASSERT_TRUE(BW_WAIT_UNTIL(label->text() == "Kapalı", 5000)) << qPrintable(label->text());
    EXPECT_EQ(labelColor(), QColor(255, 0, 0, 255));
}

TEST_F(LauncherWindow, ConfigurationErrorWithoutLauncherIni) {
    folder.write("report.ini", "[Report]\nBaseURL=http://127.0.0.1:9/\n");
    start();
    ASSERT_TRUE(BW_WAIT_UNTIL(label->text() == "Yapılandırma Hatası", 5000))
        << qPrintable(label->text());
    EXPECT_EQ(labelColor(), QColor(255, 165, 0, 255));
    ASSERT_TRUE(BW_WAIT_UNTIL(task.isNull(), 5000));
    EXPECT_EQ(window->findChild<QDialog*>("wideErrorPopup"), nullptr);
}

TEST_F(LauncherWindow, ReportIniMissingShowsPopupAndQuits) {
    folder.write("launcher.ini", "[LOGIN_SERVER]\nIP_0=127.0.0.1\nPort_0=9\n");
    QElapsedTimer clock;
    clock.start();
    start();
    ASSERT_TRUE(BW_WAIT_UNTIL(window->findChild<QDialog*>("wideErrorPopup"), 3000));
    auto* popup = window->findChild<QDialog*>("wideErrorPopup");
    EXPECT_EQ(popup->windowTitle(), "Hata");
    const QString message = popup->findChild<QLabel*>("wideErrorMessage")->text();
    EXPECT_TRUE(
        message.startsWith("Report config okunamadı: report.ini okunamadı: open report.ini: "))
        << qPrintable(message);
    EXPECT_TRUE(message.endsWith("\nLauncher kapatılıyor."));

    // Closing the popup with its empty dismiss button does not stop the quit.
    QTest::mouseClick(popup->findChild<QPushButton*>("wideErrorDismiss"), Qt::LeftButton);
    QTimer::singleShot(10000, qApp, [] { qApp->exit(1); });
    EXPECT_EQ(qApp->exec(), 0);
    EXPECT_GE(clock.elapsed(), 5000);
    ASSERT_FALSE(window.isNull());
    EXPECT_EQ(label->text().toStdString(), "Kontrol ediliyor...");
}

TEST_F(LauncherWindow, PopupKapatQuitsAtOnce) {
    folder.write("launcher.ini", "[LOGIN_SERVER]\nIP_0=127.0.0.1\nPort_0=9\n");
    start();
    ASSERT_TRUE(BW_WAIT_UNTIL(window->findChild<QDialog*>("wideErrorPopup"), 3000));
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(0, [this] {
        QTest::mouseClick(window->findChild<QPushButton*>("wideErrorQuit"), Qt::LeftButton);
    });
    QTimer::singleShot(10000, qApp, [] { qApp->exit(1); });
    EXPECT_EQ(qApp->exec(), 0);
    EXPECT_LT(clock.elapsed(), 3000);
}

} // namespace
