#pragma once

#include "program/core_environment.h"

#include <QString>

// The one place the copy core's environment is composed, for the program,
// its headless station and the simulator alike: the given hardware
// facilities, the timings, the copy option and the replica service over
// the queue beside `record_folder` (empty: the per-user data folder's),
// started at once when files still wait in that queue.
CoreEnvironment compose_environment(std::shared_ptr<HidFacility> hid,
                                    std::shared_ptr<PartitionFacility> partitions, const Timing& timing,
                                    bool verify_copies, const QString& record_folder = {});

// The environment on this machine's own facilities.
CoreEnvironment program_environment(bool verify_copies);
