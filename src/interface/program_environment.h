#pragma once

#include "platform/core_environment.h"

// The environment the program runs its copy core in: the machine's own
// facilities. For the tests that start the built program, the variable
// VELM_TARROW_SIMULATED_DRIVE=FOLDER selects instead one simulated unit,
// attached from the start, whose drive is FOLDER (an EXT4 partition), with
// every fixed delay shortened.
CoreEnvironment program_environment();
