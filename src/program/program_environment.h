#pragma once

#include "platform/core_environment.h"

// The environment the program runs its copy core in: the machine's own
// facilities, with the options of its command line.
CoreEnvironment program_environment(bool verify_copies);
