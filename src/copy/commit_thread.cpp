#include "copy/commit_thread.h"

CommitThread::~CommitThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void CommitThread::start(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // First the thread: should it not start, nothing was given.
        if (!thread_.joinable())
            thread_ = starter_ ? starter_([this] { run(); }) : std::thread([this] { run(); });
        job_ = std::move(job);
        busy_ = true;
    }
    changed_.notify_all();
}

bool CommitThread::done()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !busy_;
}

void CommitThread::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
}

// A job's own failures are its business: it keeps them for its caller.
void CommitThread::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || job_; });
        if (!job_)
            return;   // closing with nothing given
        std::function<void()> job = std::move(job_);
        job_ = nullptr;
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}
