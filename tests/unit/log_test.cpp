/*
 * Checks that the installed message handler writes each diagnostic to stderr as a local date and
 * time, a space and the text, for logLine and for Qt's own qWarning alike. Lines written from four
 * threads at once must still come out whole.
 */
#include "base/log.h"
#include "stderr_capture.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QtGlobal>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// The test main installs the handler, as every program's main does.
TEST(Log, EveryDiagnosticGetsTheLocalDateAndTime) {
    bw::test::StderrCapture capture;
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    bw::logLine(QStringLiteral("İkon yüklenemedi: yok"));
    qWarning("QObject: a diagnostic of Qt's own");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                bw::logLine(QStringLiteral("iş parçacığı %1 satır %2").arg(t).arg(i));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    const QStringList lines = capture.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One logLine, one qWarning and 4 threads of 100 lines each make 402.
    ASSERT_EQ(lines.size(), 402) << qPrintable(capture.text().left(2000));
    static const QRegularExpression format(
        QStringLiteral("^(\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}) (.*)$"));
    int fromThreads = 0;
    for (const QString& line : lines) {
        const auto match = format.match(line);
        ASSERT_TRUE(match.hasMatch()) << qPrintable(line);
        const QDateTime stamp =
            QDateTime::fromString(match.captured(1), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
        // The stamp holds whole seconds only, so the lower bound drops the milliseconds of before.
        // The extra second on each side allows for the clock ticking over.
        EXPECT_TRUE(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after)
            << qPrintable(line);
        fromThreads += match.captured(2).startsWith(QStringLiteral("iş parçacığı ")) ? 1 : 0;
    }
    // The stamp and its space take 20 characters, so mid(20) is the message. The first two lines
    // keep the order in which they were logged.
    EXPECT_EQ(lines[0].mid(20), QStringLiteral("İkon yüklenemedi: yok"));
    EXPECT_EQ(lines[1].mid(20), QStringLiteral("QObject: a diagnostic of Qt's own"));
    EXPECT_EQ(fromThreads, 400);
}

} // namespace
