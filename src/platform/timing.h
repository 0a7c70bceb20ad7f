#pragma once

#include <chrono>

// Every fixed delay of the program in one place. The defaults are the
// program's real timings; tests and the simulator pass shorter ones.
struct Timing {
    using Duration = std::chrono::milliseconds;

    Duration poll{2000};        // detection loop period
    Duration settle{2000};      // wait for the unit's drive to be mounted
    Duration copy_wait{3000};   // red light before the copy starts
    Duration tick{1000};        // window status refresh
    Duration blink{1000};       // half-period of the red blinking
    Duration exit_wait{2000};   // pause before the core is closed at exit

    // Every delay shortened to `step` (at most), for simulations and tests.
    static Timing scaled_to(Duration step);
};
