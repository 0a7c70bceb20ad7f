#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A sleep that ends early once `raise` is called. Worker loops use it so
// closing their owner ends them promptly instead of after a full period.
// Handed on as `const StopSignal&` it is a cancellation token: the receiver
// can wait on it and test it, only the owner raises it.
class StopSignal {
public:
    // Sleeps for `duration` unless raised; returns true when raised.
    bool wait_for(std::chrono::milliseconds duration) const;
    void raise();
    bool is_raised() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool raised_ = false;
};
