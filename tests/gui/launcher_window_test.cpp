/*
 * Checks the launcher window's server status label against what its startup task finds. The label
 * reads "Kontrol ediliyor..." until the task reports "Açık" in green, "Kapalı" in red or
 * "Yapılandırma Hatası" in orange, and a missing report.ini instead shows an error popup and ends
 * the application's loop. Each test writes its ini files into a temporary game folder before
 * start() builds the services and window and runs the task. TearDown waits for the task to finish
 * before the window and services are deleted.
 */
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
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace bw;

namespace {

class LauncherWindow : public testing::Test {
  protected:
    // Services are built here rather than in the fixture so each test can write its ini files
    // first; the finished handler is connected before the task starts so a fast finish is not
    // missed, and the label is checked before the task can change it.
    void start() {
        services = std::make_unique<gui::AppServices>(folder.gameFolder());
        QObject::connect(&services->startupTask(), &StartupTask::finished,
                         [this] { taskDone = true; });
        window = new gui::LauncherWindow(*services);
        label = window->findChild<QLabel*>("serverStatusLabel");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), "Kontrol ediliyor...");
        window->show();
        services->startupTask().start();
    }
    // Only when start() ran does it wait up to 10 seconds for the task; the window, built from
    // *services, is deleted before the services it refers to.
    void TearDown() override {
        if (services) {
            ASSERT_TRUE(test::waitUntil([&] { return taskDone; }, 10000));
        }
        delete window;
        services.reset();
    }
    // Runs the application's loop until it quits, or exits it with 1 after
    // 10 seconds; the guard dies here, so no later test's loop meets it.
    static int runUntilQuit() {
        QTimer guard;
        guard.setSingleShot(true);
        // A loop that never quits returns 1 from exec, which the tests' expected 0 turns into a
        // failure.
        QObject::connect(&guard, &QTimer::timeout, qApp, [] { qApp->exit(1); });
        guard.start(10000);
        return qApp->exec();
    }
    QColor labelColor() const { return label->palette().color(QPalette::WindowText); }

    test::TempGameFolder folder;
    // Local listener that the status probe connects to in the open-server test; the closed-server
    // test only borrows a free port from it.
    QTcpServer login;
    std::unique_ptr<gui::AppServices> services;
    QPointer<QWidget> window;
    QLabel* label = nullptr;
    bool taskDone = false;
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
    // Port 0 lets the system pick a free port, written into launcher.ini as Port_0.
    ASSERT_TRUE(login.listen(QHostAddress::LocalHost, 0));
    folder.write("launcher.ini", QStringLiteral("[LOGIN_SERVER]\nIP_0=127.0.0.1\nPort_0=%1\n")
                                     .arg(login.serverPort())
                                     .toUtf8());
    folder.write("report.ini", "[Report]\nBaseURL=http://127.0.0.1:9/\n[Bad]\nBaseURL=http://x\n");
    start();
    ASSERT_TRUE(test::waitUntil([&] { return label->text() == "Açık"; }, 5000))
        << qPrintable(label->text());
    EXPECT_EQ(labelColor(), QColor(0, 255, 0, 255));
}

TEST_F(LauncherWindow, ClosedWhenNothingListens) {
    ASSERT_TRUE(login.listen(QHostAddress::LocalHost, 0));
    const quint16 port = login.serverPort();
    // Closing right after taking the port leaves it free with nothing listening there, so the
    // probe's connection fails.
    login.close();
    folder.write("launcher.ini",
                 QStringLiteral("[LOGIN_SERVER]\nIP_0=127.0.0.1\nPort_0=%1\n").arg(port).toUtf8());
    folder.write("report.ini", "[Report]\nBaseURL=http://127.0.0.1:9/\n");
    start();
    ASSERT_TRUE(test::waitUntil([&] { return label->text() == "Kapalı"; }, 5000))
        << qPrintable(label->text());
    EXPECT_EQ(labelColor(), QColor(255, 0, 0, 255));
}

// Without launcher.ini, but with report.ini present, the status becomes a configuration error and
// no popup appears even after the task finishes.
TEST_F(LauncherWindow, ConfigurationErrorWithoutLauncherIni) {
    folder.write("report.ini", "[Report]\nBaseURL=http://127.0.0.1:9/\n");
    start();
    ASSERT_TRUE(test::waitUntil([&] { return label->text() == "Yapılandırma Hatası"; }, 5000))
        << qPrintable(label->text());
    EXPECT_EQ(labelColor(), QColor(255, 165, 0, 255));
    ASSERT_TRUE(test::waitUntil([&] { return taskDone; }, 5000));
    EXPECT_EQ(window->findChild<QDialog*>("wideErrorPopup"), nullptr);
}

TEST_F(LauncherWindow, ReportIniMissingShowsPopupAndQuits) {
    folder.write("launcher.ini", "[LOGIN_SERVER]\nIP_0=127.0.0.1\nPort_0=9\n");
    QElapsedTimer clock;
    clock.start();
    start();
    ASSERT_TRUE(test::waitUntil(
        [&] { return window->findChild<QDialog*>("wideErrorPopup") != nullptr; }, 3000));
    auto* popup = window->findChild<QDialog*>("wideErrorPopup");
    EXPECT_EQ(popup->windowTitle(), "Hata");
    const QString message = popup->findChild<QLabel*>("wideErrorMessage")->text();
    EXPECT_TRUE(
        message.startsWith("Report config okunamadı: report.ini okunamadı: open report.ini: "))
        << qPrintable(message);
    EXPECT_TRUE(message.endsWith("\nLauncher kapatılıyor."));

    // Closing the popup with its empty dismiss button does not stop the quit.
    QTest::mouseClick(popup->findChild<QPushButton*>("wideErrorDismiss"), Qt::LeftButton);
    // The loop still ends normally, and only after at least 5 seconds from start, with the window
    // alive and its label never updated.
    EXPECT_EQ(runUntilQuit(), 0);
    EXPECT_GE(clock.elapsed(), 5000);
    ASSERT_FALSE(window.isNull());
    EXPECT_EQ(label->text().toStdString(), "Kontrol ediliyor...");
}

TEST_F(LauncherWindow, PopupKapatQuitsAtOnce) {
    folder.write("launcher.ini", "[LOGIN_SERVER]\nIP_0=127.0.0.1\nPort_0=9\n");
    start();
    ASSERT_TRUE(test::waitUntil(
        [&] { return window->findChild<QDialog*>("wideErrorPopup") != nullptr; }, 3000));
    QElapsedTimer clock;
    clock.start();
    // The click is queued with a zero timer so it runs inside the loop that runUntilQuit starts;
    // the quit button then ends that loop in under 3 seconds.
    QTimer::singleShot(0, window, [this] {
        QTest::mouseClick(window->findChild<QPushButton*>("wideErrorQuit"), Qt::LeftButton);
    });
    EXPECT_EQ(runUntilQuit(), 0);
    EXPECT_LT(clock.elapsed(), 3000);
}

} // namespace
