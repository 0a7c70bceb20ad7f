#include "update_thread.h"

#include <utility>

UpdateThread::UpdateThread(std::function<void()> callback_func,
                           std::chrono::milliseconds sleep_duration, QObject* parent)
    : QThread(parent), sleep_duration_(sleep_duration)
{
    // The ticker object lives on the creating thread: queued delivery runs
    // the callback there, and ticks still queued die with this object.
    connect(this, &UpdateThread::update_signal, this,
            [callback = std::move(callback_func)]() { callback(); }, Qt::QueuedConnection);
}

UpdateThread::~UpdateThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    wait();
    // The thread's last touch of this object was under the lock.
    std::lock_guard<std::mutex> lock(mutex_);
}

void UpdateThread::run()
{
    while (sleep_one_period())
        emit update_signal();
}

bool UpdateThread::sleep_one_period()
{
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, sleep_duration_, [this] { return stopping_; });
    return !stopping_;
}
