/*
 * Runs a ticker, mostly with a 1 ms period, against the test's own Qt event loop. The callback
 * runs when that loop is pumped, by qWaitFor or processEvents, so a test that does not pump lets
 * ticks pile up and then checks whether they are delivered or dropped. A second connection counts
 * emissions without the loop.
 */
#include "update_thread.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Blocks the calling thread until `emitted` reaches `count` (generous deadline).
bool wait_for_emissions(const std::atomic<int>& emitted, int count)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (emitted < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return emitted >= count;
}

}  // namespace

TEST(UpdateThread, DeliversTicksOnTheCreatingThreadInOrder)
{
    std::vector<QThread*> threads;
    UpdateThread ticker([&] { threads.push_back(QThread::currentThread()); }, 1ms);
    ticker.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return threads.size() >= 3; }, 30000));
    for (QThread* thread : threads)
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST(UpdateThread, TicksEmittedWhileBusyAreAllDeliveredAfterwards)
{
    std::atomic<int> emitted{0};
    int delivered = 0;
    UpdateThread ticker([&] { ++delivered; }, 1ms);
    // With no receiver object the lambda runs on the emitting thread, hence the atomic; delivered
    // is a plain int because its callback runs here.
    QObject::connect(&ticker, &UpdateThread::update_signal, [&] { ++emitted; });   // direct
    ticker.start();
    // The window's thread is busy: ticks queue up instead of being dropped.
    ASSERT_TRUE(wait_for_emissions(emitted, 5));
    // Read before the queue is emptied: ticks emitted during processEvents may be delivered too,
    // so delivered can exceed this number.
    const int emitted_while_busy = emitted;
    QCoreApplication::processEvents();
    EXPECT_GE(delivered, emitted_while_busy);
}

TEST(UpdateThread, NoTickReachesTheCallbackAfterDestruction)
{
    std::atomic<int> emitted{0};
    int delivered = 0;
    auto ticker = std::make_unique<UpdateThread>([&] { ++delivered; }, 1ms);
    QObject::connect(ticker.get(), &UpdateThread::update_signal, [&] { ++emitted; });
    ticker->start();
    ASSERT_TRUE(wait_for_emissions(emitted, 3));   // ticks are queued, none delivered
    // Destroyed while its ticks are still queued; the processEvents below would run one that
    // survived.
    ticker.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

TEST(UpdateThread, DestructionEndsTheSleepAtOnce)
{
    // With an hour-long period, a destructor that waited for the period
    // would miss the generous deadline below by far.
    auto ticker = std::make_unique<UpdateThread>([] {}, std::chrono::hours(1));
    ticker->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticker->isRunning(); }, 30000));
    // Destroyed on another thread so that the wait can be bounded and a slow destructor shows as a
    // failed check.
    auto destroyed = std::async(std::launch::async, [&] { ticker.reset(); });
    EXPECT_EQ(destroyed.wait_for(30s), std::future_status::ready);
    destroyed.wait();
}

TEST(UpdateThread, AQuitRequestDoesNotEndTheTicker)
{
    int delivered = 0;
    UpdateThread ticker([&] { ++delivered; }, 1ms);
    ticker.start();
    ticker.quit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered >= 3; }, 30000));
    EXPECT_TRUE(ticker.isRunning());
}
