/*
 * Starts threads and keeps each in a list until it is joined. A worker marks itself done under the
 * mutex as its last step; the next start collects the marked ones, and wait_all joins the rest.
 */
#include "platform/worker_threads.h"

WorkerThreads::~WorkerThreads()
{
    wait_all();
}

void WorkerThreads::start_thread(std::function<void()> run)
{
    std::list<Worker> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reap_finished_locked(finished);
        auto done = std::make_shared<bool>(false);
        workers_.push_back(Worker{std::thread([this, run = std::move(run), done]() mutable {
                                      run();
                                      // Destroys what the body captured before the worker counts
                                      // as done, and without the lock, so destructors run here may
                                      // use this object.
                                      run = nullptr;
                                      std::lock_guard<std::mutex> lock(mutex_);
                                      *done = true;
                                  }),
                                  done});
    }
    // Finished threads are joined outside the lock; they have returned or
    // are about to, so this never blocks for long.
    for (Worker& w : finished)
        w.thread.join();
}

void WorkerThreads::reap_finished_locked(std::list<Worker>& finished)
{
    for (auto it = workers_.begin(); it != workers_.end();) {
        auto next = std::next(it);
        // A worker may itself start another; it must not join itself, so its own entry stays in
        // the list.
        if (*it->done && it->thread.get_id() != std::this_thread::get_id())
            finished.splice(finished.end(), workers_, it);
        it = next;
    }
}

void WorkerThreads::wait_all()
{
    for (;;) {
        std::list<Worker> batch;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (workers_.empty())
                return;
            batch.swap(workers_);
        }
        // Joined without the lock, which workers need to mark themselves done. The outer loop then
        // picks up workers started meanwhile.
        for (Worker& w : batch)
            w.thread.join();
    }
}

int WorkerThreads::running() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (const Worker& w : workers_)
        count += *w.done ? 0 : 1;
    return count;
}
