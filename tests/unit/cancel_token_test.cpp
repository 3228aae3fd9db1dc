// The cancel token: a cancel from any thread reaches the work that waits as
// a call queued into the work's own thread.

#include "core/cancel_token.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

using namespace bw;

namespace {

TEST(CancelToken, ACancelFromAnotherThreadRunsQueuedOnTheWaitersThread) {
    CancelToken token;
    QObject waiter;
    QList<QThread*> ranOn;
    const auto hook = token.onCancel(&waiter, [&] { ranOn << QThread::currentThread(); });
    std::thread([&] { token.cancel(); }).join();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_TRUE(ranOn.isEmpty()); // queued, never inside cancel()
    ASSERT_TRUE(test::waitUntil([&] { return !ranOn.isEmpty(); }, 5000));
    EXPECT_EQ(ranOn, QList<QThread*>{qApp->thread()});

    // A second cancel changes nothing.
    token.cancel();
    QCoreApplication::processEvents();
    EXPECT_EQ(ranOn.size(), 1);
}

TEST(CancelToken, AWaiterThatComesLateIsStillWokenAndOneThatLeftIsNot) {
    CancelToken token;
    QObject waiter;
    bool left = false;
    auto gone = token.onCancel(&waiter, [&] { left = true; });
    gone.reset();
    token.cancel();

    bool late = false;
    const auto hook = token.onCancel(&waiter, [&] { late = true; });
    ASSERT_TRUE(test::waitUntil([&] { return late; }, 5000));
    EXPECT_FALSE(left);
}

} // namespace
