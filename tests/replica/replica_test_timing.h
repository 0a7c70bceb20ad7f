#pragma once

#include "platform/timing.h"

#include <chrono>

// The replica tests' timings, in the tests' own processes and in the crash
// driver alike: every delay short; a request the test's gateway leaves
// unanswered fails in seconds and is tried again, as a station's would
// after rclone's own five minutes; so does a start that never comes (under
// ThreadSanitizer a child cloned while another thread holds the runtime's
// lock can hang before it runs rclone).
inline Timing replica_test_timing()
{
    Timing timing = Timing::scaled_to(std::chrono::milliseconds(20));
    timing.engine_idle = std::chrono::seconds(15);
    timing.engine_start = std::chrono::seconds(5);
    return timing;
}
