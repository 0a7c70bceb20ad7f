/*
 * Checks a signal that threads wait on with a time limit: wait_for tells whether the signal was
 * raised, and one raise holds for present and later waits.
 */
#include "platform/stop_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

TEST(StopSignalTest, WaitEndsUnraisedWhenTheTimeIsUp)
{
    StopSignal signal;
    EXPECT_FALSE(signal.wait_for(1ms));
    EXPECT_FALSE(signal.is_raised());
}

TEST(StopSignalTest, RaisedSignalStaysRaisedAndEndsEveryLaterWait)
{
    StopSignal signal;
    signal.raise();
    EXPECT_TRUE(signal.is_raised());
    EXPECT_TRUE(signal.wait_for(60000ms));
    EXPECT_TRUE(signal.wait_for(60000ms));
}

TEST(StopSignalTest, RaiseFromAnotherThreadWakesEveryWaiter)
{
    StopSignal signal;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] { woken += signal.wait_for(60000ms) ? 1 : 0; });
    // Lets the three threads block first; one that is late still counts, since waiting on a raised
    // signal returns true.
    std::this_thread::sleep_for(2ms);
    signal.raise();
    for (auto& t : waiters)
        t.join();   // would take a minute if a waiter were missed
    EXPECT_EQ(woken, 3);
}
