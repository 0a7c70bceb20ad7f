#pragma once

#include "platform/hid_facility.h"
#include "platform/partition_facility.h"
#include "platform/timing.h"
#include "platform/worker_threads.h"

#include <memory>

class ReplicaService;

// What the copy core needs from the machine: the two hardware facilities,
// the timings and the worker-thread bookkeeping. compose_environment
// (program_environment.h) builds it for the program, the station and the
// simulator; tests build one from fakes.
struct CoreEnvironment {
    std::shared_ptr<HidFacility> hid;
    std::shared_ptr<PartitionFacility> partitions;
    Timing timing;
    // Held by the program and the facade only; the core objects below them
    // borrow it (see WorkerThreads for the whole contract).
    std::shared_ptr<WorkerThreads> workers;
    // Each copy is read back from the destination before it is named
    // (--no-verify turns it off; hashes and records stay).
    bool verify_copies = true;
    // Starts the replicator when an insertion names replicas; null: no
    // replicas can be served (an insertion naming some never turns green).
    // Stopped by the facade's close, before the workers are waited for.
    std::shared_ptr<ReplicaService> replicas = nullptr;
};

