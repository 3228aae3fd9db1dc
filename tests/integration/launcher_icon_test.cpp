#include "test_support.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

namespace {

// The launcher program as built, under a virtual X server: its window's icon
// is what the window system receives (_NET_WM_ICON), read back with xprop.
TEST(LauncherProgram, CompiledInIconWithoutLauncherIco) {
#ifndef Q_OS_LINUX
    GTEST_SKIP() << "needs Xvfb and xprop";
#endif
    // No launcher.ico. A report.ini, or the launcher reports that it cannot
    // read one and quits 5.5 s later: under load, before its window was seen.
    QTemporaryDir game;
    QFile report(game.filePath(QStringLiteral("report.ini")));
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.write("[Report]\nBaseURL=http://127.0.0.1:9/\n");
    report.close();
    QProcess xvfb;
    // -noreset: an X server otherwise starts anew when its last client
    // leaves (the probe below), and refuses the next one meanwhile.
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("800x600x24")});
    ASSERT_TRUE(xvfb.waitForStarted(5000)) << "Xvfb (Debian package xvfb) is needed";
    ASSERT_TRUE(bw::test::waitUntil([&] { return xvfb.canReadLine(); }, 15000));
    const QString display = QLatin1Char(':') + QString::fromLatin1(xvfb.readLine()).trimmed();
    // The display answers a client before the launcher is started on it.
    const auto answers = [&display] {
        QProcess process;
        process.start(QStringLiteral("xprop"),
                      {QStringLiteral("-display"), display, QStringLiteral("-root"),
                       QStringLiteral("_NET_SUPPORTED")});
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit;
    };
    ASSERT_TRUE(bw::test::waitUntil(answers, 15000))
        << "Xvfb on " << display.toStdString() << " answers no client";

    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    launcher.setProcessEnvironment(env);
    launcher.setWorkingDirectory(game.path());
    launcher.start(bw::test::binPath(QStringLiteral("launcher")));
    ASSERT_TRUE(launcher.waitForStarted(5000));

    // xprop's answer about the launcher window, or nothing while it has none.
    auto xprop = [&display](const QStringList& args) {
        QProcess process;
        process.start(QStringLiteral("xprop"),
                      QStringList{QStringLiteral("-display"), display, QStringLiteral("-name"),
                                  QStringLiteral("Brambleway Launcher")} +
                          args);
        const bool ran = process.waitForFinished(10000);
        return ran && process.exitCode() == 0 ? QString::fromUtf8(process.readAllStandardOutput())
                                              : QString();
    };
    ASSERT_TRUE(
        bw::test::waitUntil([&] { return !xprop({QStringLiteral("WM_NAME")}).isEmpty(); }, 30000))
        << "no launcher window; xprop is in the Debian package x11-utils; the launcher "
        << (launcher.state() == QProcess::NotRunning
                ? "ended with " + std::to_string(launcher.exitCode()) + ": " +
                      launcher.readAllStandardError().toStdString()
                : std::string("runs"))
        << "; Xvfb: " << xvfb.readAllStandardError().toStdString();
    const QString icon =
        xprop({QStringLiteral("-f"), QStringLiteral("_NET_WM_ICON"), QStringLiteral("32c"),
               QStringLiteral("=$0+"), QStringLiteral("_NET_WM_ICON")});
    launcher.kill();
    launcher.waitForFinished(5000);
    xvfb.kill();
    xvfb.waitForFinished(5000);

    // "_NET_WM_ICON = width, height, ARGB pixels row by row[, next size...]"
    const qsizetype equals = icon.indexOf(QLatin1Char('='));
    ASSERT_GT(equals, 0) << "the window has no icon: " << qPrintable(icon);
    QList<quint32> values;
    for (const QString& word : icon.mid(equals + 1).split(QLatin1Char(','))) {
        values << word.trimmed().toUInt();
    }
    const QImage expected = QImage(QStringLiteral(BW_SOURCE_DIR "/resources/Icon.png"))
                                .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(expected.size(), QSize(32, 32));
    ASSERT_GE(values.size(), 2 + 32 * 32) << qPrintable(icon.left(200));
    EXPECT_EQ(values[0], 32u);
    EXPECT_EQ(values[1], 32u);
    int differing = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            differing += values[2 + y * 32 + x] != expected.pixel(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, 0);
}

} // namespace
