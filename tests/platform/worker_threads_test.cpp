/*
 * Checks how WorkerThreads runs jobs on objects held by shared_ptr: a worker keeps its object
 * alive while the job runs, and wait_all or the destructor returns only once the workers have
 * ended, including those started by other workers. StopSignal sets the order between threads, so
 * the checks do not rest on sleeps.
 */
#include "platform/stop_signal.h"
#include "platform/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr auto LONG_WAIT = std::chrono::milliseconds(60000);   // only ever cut short

// An object whose loop a worker runs: it blocks until released and records
// which thread destroys it.
struct Loop {
    StopSignal release;
    StopSignal entered;
    // Shared with the test, which reads the flag after the Loop is gone.
    std::shared_ptr<std::atomic<bool>> destroyed_on_worker;
    std::thread::id worker_id;

    explicit Loop(std::shared_ptr<std::atomic<bool>> flag) : destroyed_on_worker(std::move(flag)) {}
    // Until run() stores an id, worker_id equals no running thread's id, so a Loop destroyed unrun
    // leaves false.
    ~Loop() { *destroyed_on_worker = std::this_thread::get_id() == worker_id; }

    void run()
    {
        worker_id = std::this_thread::get_id();
        entered.raise();
        release.wait_for(LONG_WAIT);
    }
};

}  // namespace

TEST(WorkerThreadsTest, WorkerKeepsItsObjectAliveAndDestroysItLast)
{
    WorkerThreads workers;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto loop = std::make_shared<Loop>(flag);
    std::weak_ptr<Loop> watch = loop;
    workers.start<Loop>(loop, [](Loop& l) { l.run(); });
    ASSERT_TRUE(loop->entered.wait_for(LONG_WAIT));

    // A plain pointer adds no owner, so after the reset only the worker's reference keeps the Loop
    // alive.
    StopSignal* release = &loop->release;
    loop.reset();   // the owner drops it: returns at once, the worker still holds it
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(workers.running(), 1);

    release->raise();
    workers.wait_all();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(*flag);
    EXPECT_EQ(workers.running(), 0);
}

TEST(WorkerThreadsTest, WaitAllJoinsWorkersStartedWhileWaiting)
{
    WorkerThreads workers;
    StopSignal go;
    std::atomic<int> finished{0};
    auto counter = std::make_shared<int>(0);
    // Each job starts the next before adding its own 1, so wait_all must also take in workers
    // added while it waits: 1 + 1 + 1 = 3.
    workers.start<int>(counter, [&](int&) {
        go.wait_for(LONG_WAIT);
        // Started while the main thread is already in wait_all.
        workers.start<int>(std::make_shared<int>(0), [&](int&) {
            std::this_thread::sleep_for(5ms);
            workers.start<int>(std::make_shared<int>(0), [&](int&) { ++finished; });
            ++finished;
        });
        ++finished;
    });
    std::thread releaser([&] {
        std::this_thread::sleep_for(5ms);
        go.raise();
    });

    workers.wait_all();
    EXPECT_EQ(finished, 3);
    EXPECT_EQ(workers.running(), 0);
    releaser.join();
}

TEST(WorkerThreadsTest, ManyThreadsStartingAtOnceAreAllJoined)
{
    std::atomic<int> finished{0};
    {
        WorkerThreads workers;
        std::vector<std::thread> starters;
        for (int s = 0; s < 4; ++s)
            starters.emplace_back([&] {
                for (int i = 0; i < 25; ++i)
                    workers.start<int>(std::make_shared<int>(i), [&](int&) { ++finished; });
            });
        // The starters use workers by reference, so they must end before it is destroyed; by then
        // 4 x 25 = 100 jobs are started.
        for (auto& t : starters)
            t.join();
    }   // the destructor waits for every worker
    EXPECT_EQ(finished, 100);
}

TEST(WorkerThreadsTest, FinishedWorkersAreNotCountedAsRunning)
{
    WorkerThreads workers;
    StopSignal done;
    workers.start<int>(std::make_shared<int>(0), [&](int&) { done.raise(); });
    ASSERT_TRUE(done.wait_for(LONG_WAIT));
    // The signal comes from inside the job, so the worker may still be ending; the count is sure
    // only after this wait.
    workers.wait_all();
    EXPECT_EQ(workers.running(), 0);
}
