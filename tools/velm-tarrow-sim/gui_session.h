#pragma once

#include "simulated_unit.h"

// The real main window, ticker and tray on the simulated unit, so a person
// can watch a whole copy without hardware. Ends through the tray's exit;
// returns once every worker has ended.
int run_gui_session(SimulatedUnit& unit);
