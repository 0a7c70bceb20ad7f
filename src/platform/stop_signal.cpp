#include "platform/stop_signal.h"

bool StopSignal::wait_for(std::chrono::milliseconds duration) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, duration, [this] { return raised_; });
}

void StopSignal::raise()
{
    // Notified under the lock: a waiter that wakes may destroy this object at
    // once (it can be the last thing keeping its owner alive), so raise must
    // not touch the condition variable after the waiter can see the flag.
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    changed_.notify_all();
}

bool StopSignal::is_raised() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return raised_;
}
