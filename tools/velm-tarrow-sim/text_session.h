#pragma once

#include "sim_options.h"
#include "simulated_unit.h"

// Runs the facade on the simulated unit, printing the status rows of each
// tick, until the goal of the run is met or the time runs out.
class TextSession {
public:
    TextSession(const SimOptions& options, SimulatedUnit& unit);

    // 0 when the goal was met, 2 on timeout. The facade is closed and every
    // worker has ended when it returns.
    int run();

private:
    bool tick(class Velm_Tarrow& facade);

    const SimOptions& options_;
    SimulatedUnit& unit_;
    int fault_ticks_ = 0;
    bool saw_full_ = false;
    bool released_ = false;
    bool record_printed_ = false;
};
