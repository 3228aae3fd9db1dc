#pragma once

// Running and watching the GUI thread's event loop in the chat benchmarks.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <algorithm>

// Runs the event loop (sleeping while there is nothing to do) until done()
// holds; false after timeoutMs.
template <typename Fn> inline bool spin(Fn done, int timeoutMs = 60000) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start(2);
    if (!done()) {
        loop.exec();
    }
    return done();
}

// Records the longest gap between ticks of a 1 ms timer on the GUI thread.
struct TickWatch {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    TickWatch() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
    }
    void restart() {
        clock.start();
        last = 0;
        longest = 0;
        timer.start();
    }
    double longestMs() const { return double(longest) / 1e6; }
};
