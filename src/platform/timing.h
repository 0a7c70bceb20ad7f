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
    // A mount that failed is tried again after this, doubled after each
    // failure up to the most, while the unit stays.
    Duration mount_retry{2000};
    Duration mount_retry_most{32000};
    // The longest a call to UDisks2 may take before it counts as failed
    // (not scaled: real services need it).
    Duration bus_call{3000};
    // At quitting, how long the detection thread waits for a stopped copy
    // to let go of the drive before unmounting it (not scaled).
    Duration copy_stop{5000};
    // A replica that failed is tried again after this, doubled after each
    // failure up to the most.
    Duration replica_retry{5000};
    Duration replica_retry_most{300000};
    // The replicas' engine (rclone), none of it scaled: real processes and
    // remotes need it. One that has not started after engine_start is
    // killed and its run fails (tried again as any failure); a stopped one
    // that has not ended after engine_stop is killed, since its own ending
    // may wait on a remote that no longer answers; a request without an
    // answer for engine_idle fails (rclone's own default; tests take less),
    // and a connection not made within engine_connect, or engine_idle if
    // shorter, too. A run whose figures (bytes moved, files checked,
    // output) have not changed for engine_silence is stopped as a remote
    // that does not answer: a frozen gateway is said long before
    // engine_idle.
    Duration engine_start{30000};
    Duration engine_stop{5000};
    Duration engine_idle{300000};
    Duration engine_connect{60000};
    Duration engine_silence{30000};
    // How long a write to the offload catalog waits while another copy
    // (another unit) writes its batch (not scaled).
    Duration catalog_busy{10000};
    // The most the history window waits for the catalog while a copy
    // writes to it; past this it says so and shows the text records.
    Duration catalog_read{300};

    // Every delay shortened to `step` (at most), for simulations and tests.
    static Timing scaled_to(Duration step);
};
