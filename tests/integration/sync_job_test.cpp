// The sync job: one run of the file synchronisation on the job's worker,
// reported through signals on the thread that owns the job.

#include "core/update/http_get.h"
#include "core/update/sync_job.h"
#include "http_peer.h"
#include "sync_test_support.h"
#include "test_support.h"

#include <QTcpServer>
#include <QThread>
#include <gtest/gtest.h>

using namespace bw;
using namespace bw::test;

namespace {

// What the job reported, in order: "P<value>", "S<text>", then
// "F<outcome> <message>" (0 succeeded, 1 failed, 2 cancelled).
struct Recorder {
    // Each of the three handlers ANDs a check of the current thread against the application thread
    // into onOwnThread, so a single report from any other thread leaves it false for the rest of
    // the run. Events go into one list, so the test can check their order as well as their
    // content.
    explicit Recorder(SyncJob& job) {
        QObject::connect(&job, &SyncJob::progressChanged, [this](double value) {
            onOwnThread = onOwnThread && QThread::currentThread() == qApp->thread();
            events << QStringLiteral("P%1").arg(value);
        });
        QObject::connect(&job, &SyncJob::statusChanged, [this](const QString& text) {
            onOwnThread = onOwnThread && QThread::currentThread() == qApp->thread();
            events << QStringLiteral("S") + text;
        });
        QObject::connect(&job, &SyncJob::finished, [this](const JobResult& result) {
            onOwnThread = onOwnThread && QThread::currentThread() == qApp->thread();
            // The outcome is cast to int, giving the codes listed above. The message follows a
            // space, so a success with an empty message reads "F0 ".
            events << QStringLiteral("F%1 %2").arg(int(result.outcome)).arg(result.message);
            finished = true;
        });
    }
    QStringList events;
    bool finished = false;
    bool onOwnThread = true;
};

TEST(SyncJob, ReportsTheRunInOrderOnItsOwnThread) {
    HttpPeer peer;
    const QByteArray content = "oyun verisi";
    peer.route("/a.bin", HttpPeer::ok(content));
    peer.route("/filelist.json",
               HttpPeer::ok(listOf({entry("a", "a.bin", peer.url("/a.bin"), sha(content))})));
    TempGameFolder folder;
    pointAt(folder, peer.url(""));

    SyncJob job(folder.gameFolder());
    Recorder recorder(job);
    job.start();
    // On a timeout, the joined events show how far the job got before it stalled.
    ASSERT_TRUE(test::waitUntil([&] { return recorder.finished; }, 10000))
        << qPrintable(recorder.events.join('|'));
    EXPECT_TRUE(recorder.onOwnThread);
    EXPECT_EQ(folder.read("a.bin"), content);
    ASSERT_GE(recorder.events.size(), 3);
    EXPECT_EQ(recorder.events.last(), "F0 ");
    // The second-to-last event must be "P1": progress reaches 1 before finished is emitted, not
    // after it.
    EXPECT_EQ(recorder.events.at(recorder.events.size() - 2), "P1");
    EXPECT_TRUE(recorder.events.contains(QStringLiteral("SKontrol ediliyor: a")));
    // Progress never goes back.
    double last = -1;
    // Only "P" events are compared. last starts at -1, so a first value of 0 passes.
    for (const QString& event : recorder.events) {
        if (event.startsWith('P')) {
            const double value = event.mid(1).toDouble();
            EXPECT_GE(value, last) << qPrintable(recorder.events.join('|'));
            last = value;
        }
    }
}

// Wherever the run waits when it is cancelled, for the list's answer or in
// a download that stalls half way, the reply is aborted and the job
// finishes as Cancelled, not Failed; the game file stays as it was.
TEST(SyncJob, CancelEndsAStalledRunAsCancelled) {
    for (const bool listStalls : {true, false}) {
        SCOPED_TRACE(listStalls ? "the list stalls" : "the download stalls");
        HttpPeer peer;
        // The headers promise 100 bytes but only "abc" is sent, so a reader on /f keeps waiting
        // for the other 97.
        peer.route("/f", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", true);
        // When the list stalls, its route gets an empty response and the stall flag. Otherwise the
        // list names f with sha("x"), which the existing "old" content does not match, so the run
        // has to go on to /f.
        peer.route("/filelist.json",
                   listStalls ? QByteArray()
                              : HttpPeer::ok(listOf({entry("f", "f", peer.url("/f"), sha("x"))})),
                   listStalls);
        TempGameFolder folder;
        folder.write("f", "old");
        pointAt(folder, peer.url(""));

        SyncJob job(folder.gameFolder());
        Recorder recorder(job);
        job.start();
        // Waiting for the one hit on the stalled path makes the cancel land while the run is
        // blocked there, not before it has started.
        ASSERT_TRUE(test::waitUntil(
            [&] { return peer.hits(listStalls ? "/filelist.json" : "/f") == 1; }, 10000));
        job.cancel();
        ASSERT_TRUE(test::waitUntil([&] { return recorder.finished; }, 5000));
        EXPECT_EQ(recorder.events.last(), QStringLiteral("F2 ") + cancelledText());
        // The 3 bytes that did arrive never reach the game file.
        EXPECT_EQ(folder.read("f"), "old");
    }
}

TEST(SyncJob, AFailedRunFinishesAsFailedWithItsMessage) {
    // Listening on port 0 takes a free port. Closing it after the folder points there leaves an
    // address that refuses connections, so the list fetch fails.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    TempGameFolder folder;
    pointAt(folder, QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();

    SyncJob job(folder.gameFolder());
    Recorder recorder(job);
    job.start();
    ASSERT_TRUE(test::waitUntil([&] { return recorder.finished; }, 10000));
    EXPECT_TRUE(recorder.events.last().startsWith("F1 filelist alınamadı: "))
        << qPrintable(recorder.events.last());
}

TEST(SyncJob, DeletingARunningJobStopsItsWorker) {
    HttpPeer peer;
    // The list never answers, which keeps the worker busy in its first request.
    peer.route("/filelist.json", {}, true);
    TempGameFolder folder;
    pointAt(folder, peer.url(""));

    auto job = std::make_unique<SyncJob>(folder.gameFolder());
    bool finished = false;
    QObject::connect(job.get(), &SyncJob::finished, [&] { finished = true; });
    job->start();
    ASSERT_TRUE(test::waitUntil([&] { return peer.hits("/filelist.json") == 1; }, 5000));
    EXPECT_TRUE(job->isRunning());
    job.reset(); // waits for the worker; its last report goes nowhere
    // processEvents delivers any signal still queued. finished stays false because the job's last
    // report was dropped along with the job.
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
}

} // namespace
