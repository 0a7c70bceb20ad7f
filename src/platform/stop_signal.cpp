#include "platform/stop_signal.h"

bool StopSignal::wait_for(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, duration, [this] { return raised_; });
}

void StopSignal::raise()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        raised_ = true;
    }
    changed_.notify_all();
}

bool StopSignal::is_raised() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return raised_;
}
