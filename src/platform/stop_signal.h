#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A sleep that ends early once `raise` is called. Worker loops use it so
// closing their owner ends them promptly instead of after a full period.
class StopSignal {
public:
    // Sleeps for `duration` unless raised; returns true when raised.
    bool wait_for(std::chrono::milliseconds duration);
    void raise();
    bool is_raised() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};
